// Types of quillet.js, the page side of the print helper's local HTTP API.

/** Where the helper listens: "http://127.0.0.1:17680". */
export declare const HELPER_URL: string;
/** The "app" of the helper's hello reply: "morvane-quillet". */
export declare const APP: "morvane-quillet";
/** The version of the helper's API that this module speaks. */
export declare const API: 1;

export declare const HELPER_UNAVAILABLE: "HELPER_UNAVAILABLE";
export declare const TIMEOUT: "TIMEOUT";
export declare const CONNECTION_LOST: "CONNECTION_LOST";
export declare const ABORTED: "ABORTED";
export declare const BAD_REPLY: "BAD_REPLY";
export declare const API_MISMATCH: "API_MISMATCH";

/** Default time-outs in milliseconds. */
export declare const HELLO_TIMEOUT_MS: number;
export declare const PRINTERS_TIMEOUT_MS: number;
export declare const PRINT_TIMEOUT_MS: number;
export declare const WAIT_TIMEOUT_MS: number;
export declare const WAIT_INTERVAL_MS: number;

/** The codes of the helper's own error replies. */
export type HelperCode =
  | "BAD_REQUEST"
  | "PRINTER_NOT_FOUND"
  | "TOO_LARGE"
  | "PRINT_FAILED"
  | "PRINT_UNKNOWN"
  | "ORIGIN_REFUSED"
  | "HOST_REFUSED"
  | "NOT_FOUND"
  | "METHOD_NOT_ALLOWED";

/** The codes this module adds. */
export type ModuleCode =
  | typeof HELPER_UNAVAILABLE
  | typeof TIMEOUT
  | typeof CONNECTION_LOST
  | typeof ABORTED
  | typeof BAD_REPLY
  | typeof API_MISMATCH;

export type QuilletCode = HelperCode | ModuleCode;

/** A refusal or failure; every call rejects with one. */
export declare class QuilletError extends Error {
  constructor(
    code: string,
    status: number,
    message: string,
    details?: { mayHavePrinted?: boolean; cause?: unknown },
  );
  readonly name: "QuilletError" | "HelperUnavailableError";
  /** A QuilletCode; a newer helper may send others. */
  readonly code: QuilletCode | (string & {});
  /** The HTTP status; 0 when there was no reply, or it was hidden, or nothing was sent. */
  readonly status: number;
  /** Some of the data may have been printed: ask the user before printing again. */
  readonly mayHavePrinted: boolean;
}

/** No helper answered: it is not installed or not running. */
export declare class HelperUnavailableError extends QuilletError {
  constructor(message: string, details?: { cause?: unknown });
  readonly name: "HelperUnavailableError";
  readonly code: typeof HELPER_UNAVAILABLE;
}

export interface Options {
  /** Where the helper listens (HELPER_URL). */
  url?: string;
  /** How long to wait for the reply. */
  timeoutMs?: number;
  /** Ends the call early: it rejects with ABORTED. */
  signal?: AbortSignal;
}

export interface PrintOptions extends Options {
  /** The document's title, up to 80 characters without control characters. */
  title?: string;
}

export interface WaitOptions {
  /** How long to wait in all, in ms (WAIT_TIMEOUT_MS). */
  timeout?: number;
  /** The pause between two attempts, in ms (WAIT_INTERVAL_MS). */
  interval?: number;
  signal?: AbortSignal;
  url?: string;
}

export interface Hello {
  app: "morvane-quillet";
  api: 1;
  version: string;
  os: string;
  arch: string;
}

export interface Printer {
  /** The name to print to. */
  name: string;
  /** Whether it is the user's default printer. */
  default: boolean;
}

/** The bytes to print: a string is sent as UTF-8. */
export type PrintData = string | ArrayBuffer | SharedArrayBuffer | ArrayBufferView | Blob;

/** Which helper runs, and its version. */
export declare function hello(options?: Options): Promise<Hello>;

/** The printers, the default marked, sorted by name. */
export declare function printers(options?: Options): Promise<{ printers: Printer[] }>;

/** Resolves with hello as soon as the helper answers; HelperUnavailableError at the time-out. */
export declare function waitForHelper(options?: WaitOptions): Promise<Hello>;

/**
 * Prints raw bytes on a printer from printers(), or on "tcp://a.b.c.d:9100".
 * Resolves with the number of bytes printed.
 */
export declare function print(
  printer: string,
  data: PrintData,
  options?: PrintOptions,
): Promise<{ ok: true; bytes: number }>;
