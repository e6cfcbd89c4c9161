"""A TCP sink for the benchmarks: reads every connection to its end, throws
the bytes away and closes it. One connection at a time.

Usage: sink.py ADDRESS PORT COUNTS
Prints "listening PORT" once it listens (PORT 0 picks a free one), then, for
each connection, appends the number of bytes it read to the file COUNTS
before closing it, so that whoever sees the close can read the count.
"""
import socket
import sys

BUFFER = 1 << 20


def serve(address, port, counts_path):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(8)
    print("listening", listener.getsockname()[1], flush=True)
    buffer = bytearray(BUFFER)
    view = memoryview(buffer)
    while True:
        connection, _ = listener.accept()
        total = 0
        try:
            while True:
                got = connection.recv_into(view)
                if got == 0:
                    break
                total += got
        except OSError:
            pass
        with open(counts_path, "a") as counts:
            counts.write(f"{total}\n")
        connection.close()


if __name__ == "__main__":
    serve(sys.argv[1], int(sys.argv[2]), sys.argv[3])
