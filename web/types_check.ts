// Compiled by tsc --noEmit in the tests: the declarations describe how the
// module is used, and refuse what it refuses.
import {
  API_MISMATCH,
  HelperUnavailableError,
  QuilletError,
  hello,
  print,
  printers,
  waitForHelper,
  type Hello,
  type Printer,
} from "./quillet.js";

async function use(frame: HTMLIFrameElement, file: File): Promise<void> {
  const h: Hello = await waitForHelper({ timeout: 30000, interval: 500 });
  const again: Hello = await hello({ timeoutMs: 1000, signal: new AbortController().signal });
  const list: Printer[] = (await printers()).printers;
  const name: string = list.find((p) => p.default)?.name ?? list[0].name;
  const sent: number = (await print(name, "Grüße", { title: "Label" })).bytes;
  await print(name, new Uint8Array([1]));
  await print(name, new DataView(new ArrayBuffer(4)));
  await print(name, new ArrayBuffer(4));
  await print(name, file);
  await print("tcp://10.0.0.5:9100", new Blob(["^XA"]));
  const foreign = frame.contentWindow as unknown as { Uint8Array: Uint8ArrayConstructor };
  await print(name, new foreign.Uint8Array(2));
  try {
    await print(name, "x");
  } catch (error) {
    if (error instanceof HelperUnavailableError) {
      const code: "HELPER_UNAVAILABLE" = error.code;
      void code;
    } else if (error instanceof QuilletError) {
      const retry: boolean = !error.mayHavePrinted && error.code !== API_MISMATCH;
      const status: number = error.status;
      void retry, status;
    }
  }
  void h, again, sent;

  // @ts-expect-error a number is no data
  await print(name, 42);
  // @ts-expect-error the title is a string
  await print(name, "x", { title: 3 });
  // @ts-expect-error waitForHelper takes a time-out, not timeoutMs
  await waitForHelper({ timeoutMs: 5 });
  // @ts-expect-error the printer is a name
  await print(undefined, "x");
}
void use;
