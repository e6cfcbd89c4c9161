// The page side of the print helper's local HTTP API: hello, the printer
// list and printing raw bytes. No dependencies; import it as an ES module.
//
//   import { print, printers, QuilletError } from "./quillet.js";
//   const { printers: list } = await printers();
//   await print(list[0].name, new TextEncoder().encode("^XA^FDHello^FS^XZ"));

/** Where the helper listens. */
export const HELPER_URL = "http://127.0.0.1:17680";

/** The code of an error when no helper answered at all. */
export const HELPER_UNAVAILABLE = "HELPER_UNAVAILABLE";
/** The code of an error when the helper did not answer in time. */
export const TIMEOUT = "TIMEOUT";
/**
 * The code of an error when the connection ended before the reply although
 * the helper runs and allows this page: a print may have happened.
 */
export const CONNECTION_LOST = "CONNECTION_LOST";

/**
 * A refusal or failure. `code` is one of the helper's codes ("BAD_REQUEST",
 * "PRINTER_NOT_FOUND", "TOO_LARGE", "PRINT_FAILED", "PRINT_UNKNOWN",
 * "ORIGIN_REFUSED", "HOST_REFUSED", "NOT_FOUND", "METHOD_NOT_ALLOWED") or
 * HELPER_UNAVAILABLE or TIMEOUT; `status` is the HTTP status (0 when there
 * was no reply, or when the browser hid it: ORIGIN_REFUSED is then found
 * out by asking again without CORS).
 */
export class QuilletError extends Error {
  /**
   * @param {string} code
   * @param {number} status
   * @param {string} message
   */
  constructor(code, status, message) {
    super(message);
    this.name = "QuilletError";
    this.code = code;
    this.status = status;
  }

  /**
   * True when some of the data may have been printed although the print did
   * not succeed: do not simply print it again; ask the user.
   */
  get mayHavePrinted() {
    return (
      this.code === "PRINT_UNKNOWN" ||
      this.code === TIMEOUT ||
      this.code === CONNECTION_LOST
    );
  }
}

/** No helper answered: it is not installed or not running. */
export class HelperUnavailableError extends QuilletError {
  /** @param {string} message */
  constructor(message) {
    super(HELPER_UNAVAILABLE, 0, message);
    this.name = "HelperUnavailableError";
  }
}

/**
 * @typedef {object} Options
 * @property {string} [url] where the helper listens (HELPER_URL)
 * @property {number} [timeoutMs] how long to wait for the reply
 * @property {AbortSignal} [signal] ends the request early
 */

/**
 * @typedef {object} Hello
 * @property {string} app "morvane-quillet"
 * @property {number} api 1
 * @property {string} version
 * @property {string} os
 * @property {string} arch
 */

/**
 * @typedef {object} Printer
 * @property {string} name the name to print to
 * @property {boolean} default whether it is the user's default printer
 */

/**
 * Whether anything answers hello at all. The reply of a "no-cors" request
 * stays hidden, but it resolves only when a server replied, whatever the
 * page's origin.
 * @param {string} base
 * @returns {Promise<boolean>}
 */
/**
 * Whether the helper answers this page's own (CORS) request, so that a
 * failed request was not a refusal of its origin.
 * @param {string} base
 * @returns {Promise<boolean>}
 */
async function allowsThisPage(base) {
  try {
    const response = await fetch(base + "/v1/hello", {
      cache: "no-store",
      signal: AbortSignal.timeout(5000),
    });
    return response.ok;
  } catch {
    return false;
  }
}

async function answers(base) {
  try {
    await fetch(base + "/v1/hello", {
      mode: "no-cors",
      cache: "no-store",
      signal: AbortSignal.timeout(5000),
    });
    return true;
  } catch {
    return false;
  }
}

/**
 * One request to the helper: resolves with the reply's JSON, or rejects
 * with a QuilletError.
 * @param {string} path
 * @param {RequestInit} init
 * @param {Options} options
 * @param {number} defaultTimeoutMs
 * @returns {Promise<any>}
 */
async function call(path, init, options, defaultTimeoutMs) {
  const base = options.url ?? HELPER_URL;
  const timeoutMs = options.timeoutMs ?? defaultTimeoutMs;
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const stop = () => controller.abort();
  options.signal?.addEventListener("abort", stop, { once: true });
  let response;
  try {
    response = await fetch(base + path, {
      ...init,
      signal: controller.signal,
      cache: "no-store",
    });
    const body = await response.json().catch(() => null);
    if (response.ok && body) return body;
    const code = body?.error?.code ?? "HTTP_" + response.status;
    throw new QuilletError(code, response.status, `${path}: ${code}`);
  } catch (error) {
    if (error instanceof QuilletError) throw error;
    if (timedOut) {
      throw new QuilletError(TIMEOUT, 0, `${path}: no reply in ${timeoutMs} ms`);
    }
    if (options.signal?.aborted) throw error;
    // fetch gives the same TypeError when nothing answers and when the
    // browser hides a refusal because this page's origin is not allowed.
    if (await answers(base)) {
      if (await allowsThisPage(base)) {
        throw new QuilletError(
          CONNECTION_LOST,
          0,
          `${path}: the connection to the print helper ended before its reply`,
        );
      }
      throw new QuilletError(
        "ORIGIN_REFUSED",
        0,
        `${path}: the print helper does not allow this page's origin`,
      );
    }
    throw new HelperUnavailableError(`${path}: the print helper did not answer`);
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener("abort", stop);
  }
}

/**
 * Which helper runs, and its version.
 * @param {Options} [options]
 * @returns {Promise<Hello>}
 */
export function hello(options = {}) {
  return call("/v1/hello", { method: "GET" }, options, 5000);
}

/**
 * The printers, the default marked, sorted by name.
 * @param {Options} [options]
 * @returns {Promise<{printers: Printer[]}>}
 */
export function printers(options = {}) {
  return call("/v1/printers", { method: "GET" }, options, 25000);
}

/**
 * Standard base64 of the bytes.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
function base64(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(text);
}

/**
 * @param {Uint8Array|ArrayBuffer|string} data a string is sent as UTF-8
 * @returns {Uint8Array}
 */
function bytesOf(data) {
  if (typeof data === "string") return new TextEncoder().encode(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (data instanceof Uint8Array) return data;
  throw new TypeError("data must be a Uint8Array, an ArrayBuffer or a string");
}

/**
 * Prints raw bytes on a printer: a name from printers(), or
 * "tcp://a.b.c.d:9100" for a network printer at a private address.
 * Resolves with the number of bytes printed. A QuilletError whose
 * `mayHavePrinted` is true means the outcome is unknown.
 * @param {string} printer
 * @param {Uint8Array|ArrayBuffer|string} data 1 byte to about 12 MiB
 * @param {Options & {title?: string}} [options] title: up to 80 characters
 * @returns {Promise<{ok: true, bytes: number}>}
 */
export function print(printer, data, options = {}) {
  const body = { printer, data: base64(bytesOf(data)) };
  if (options.title) body.title = options.title;
  return call(
    "/v1/print",
    {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    },
    options,
    // Up to a minute in line for a busy printer, then the print itself.
    150000,
  );
}
