// The page side of the print helper's local HTTP API: hello, the printer
// list and printing raw bytes. No dependencies; import it as an ES module.
//
//   import { print, printers, QuilletError } from "./quillet.js";
//   const { printers: list } = await printers();
//   await print(list[0].name, "^XA^FDGrüße^FS^XZ");
//
// Every function returns a promise, and every failure is a rejection with a
// QuilletError (HelperUnavailableError when no helper answered).

/** Where the helper listens. */
export const HELPER_URL = "http://127.0.0.1:17680";
/** The "app" of the helper's hello reply. */
export const APP = "morvane-quillet";
/** The version of the helper's API that this module speaks. */
export const API = 1;

/** The code of an error when no helper answered at all. */
export const HELPER_UNAVAILABLE = "HELPER_UNAVAILABLE";
/** The code of an error when the helper did not answer in time. */
export const TIMEOUT = "TIMEOUT";
/**
 * The code of an error when the connection ended before the reply although
 * the helper runs and allows this page: a print may have happened.
 */
export const CONNECTION_LOST = "CONNECTION_LOST";
/** The code of an error when the caller's AbortSignal ended the call. */
export const ABORTED = "ABORTED";
/**
 * The code of an error when the reply is not the helper's: not JSON, or JSON
 * of another shape (another program answers on the helper's address).
 */
export const BAD_REPLY = "BAD_REPLY";
/** The code of an error when the helper speaks another version of the API. */
export const API_MISMATCH = "API_MISMATCH";

/** Default time-outs in milliseconds. */
export const HELLO_TIMEOUT_MS = 5000;
export const PRINTERS_TIMEOUT_MS = 25000;
// Up to a minute in line for a busy printer, then the print itself.
export const PRINT_TIMEOUT_MS = 150000;
export const WAIT_TIMEOUT_MS = 60000;
export const WAIT_INTERVAL_MS = 1000;

/** The largest print body the helper reads. */
const MAX_BODY_BYTES = 16 * 1024 * 1024;
/** How long each probe after a failed request may take. */
const PROBE_TIMEOUT_MS = 5000;

/**
 * A refusal or failure. `code` is one of the helper's codes ("BAD_REQUEST",
 * "PRINTER_NOT_FOUND", "TOO_LARGE", "PRINT_FAILED", "PRINT_UNKNOWN",
 * "ORIGIN_REFUSED", "HOST_REFUSED", "NOT_FOUND", "METHOD_NOT_ALLOWED") or
 * one of this module's (HELPER_UNAVAILABLE, TIMEOUT, CONNECTION_LOST,
 * ABORTED, BAD_REPLY, API_MISMATCH); `status` is the HTTP status (0 when
 * there was no reply, when the module refused the call before sending
 * anything, or when the browser hid the reply).
 */
export class QuilletError extends Error {
  /**
   * @param {string} code
   * @param {number} status
   * @param {string} message
   * @param {{mayHavePrinted?: boolean, cause?: unknown}} [details]
   */
  constructor(code, status, message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = "QuilletError";
    this.code = code;
    this.status = status;
    /**
     * True when some of the data may have been printed although the print
     * did not succeed: do not simply print it again; ask the user.
     */
    this.mayHavePrinted = details.mayHavePrinted ?? code === "PRINT_UNKNOWN";
  }
}

/** No helper answered: it is not installed or not running. */
export class HelperUnavailableError extends QuilletError {
  /**
   * @param {string} message
   * @param {{cause?: unknown}} [details]
   */
  constructor(message, details = {}) {
    super(HELPER_UNAVAILABLE, 0, message, { cause: details.cause });
    this.name = "HelperUnavailableError";
  }
}

/**
 * @typedef {object} Options
 * @property {string} [url] where the helper listens (HELPER_URL)
 * @property {number} [timeoutMs] how long to wait for the reply
 * @property {AbortSignal} [signal] ends the call early
 */

function abortedError(path, mayHavePrinted) {
  return new QuilletError(ABORTED, 0, `${path}: aborted`, { mayHavePrinted });
}

function badRequest(message) {
  return new QuilletError("BAD_REQUEST", 0, message);
}

/** A timer that also ends when the signal aborts; resolves either way. */
function pause(ms, signal) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
  });
}

/** A signal that aborts after ms or when the caller's signal does. */
function probeSignal(signal) {
  const timeout = AbortSignal.timeout(PROBE_TIMEOUT_MS);
  return signal ? AbortSignal.any([signal, timeout]) : timeout;
}

/**
 * Whether anything answers hello at all. The reply of a "no-cors" request
 * stays hidden, but it resolves only when a server replied, whatever the
 * page's origin.
 */
async function answers(base, signal) {
  try {
    await fetch(base + "/v1/hello", {
      mode: "no-cors",
      cache: "no-store",
      signal: probeSignal(signal),
    });
    return true;
  } catch {
    return false;
  }
}

/**
 * Whether the helper answers this page's own (CORS) request, so that a
 * failed request was not a refusal of its origin.
 */
async function allowsThisPage(base, signal) {
  try {
    const response = await fetch(base + "/v1/hello", {
      cache: "no-store",
      signal: probeSignal(signal),
    });
    return response.ok;
  } catch {
    return false;
  }
}

/**
 * One request to the helper: resolves with the reply's JSON when `check`
 * accepts it, or rejects with a QuilletError.
 * @param {string} path
 * @param {RequestInit} init
 * @param {Options} options
 * @param {number} defaultTimeoutMs
 * @param {(body: any) => QuilletError | null} check
 * @param {boolean} prints whether the request may print
 */
async function call(path, init, options, defaultTimeoutMs, check, prints) {
  const base = options.url ?? HELPER_URL;
  const timeoutMs = options.timeoutMs ?? defaultTimeoutMs;
  const signal = options.signal;
  if (signal?.aborted) throw abortedError(path, false);
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  const stop = () => controller.abort();
  signal?.addEventListener("abort", stop, { once: true });
  // From here on the request may have reached the helper.
  const unknown = { mayHavePrinted: prints };
  try {
    let response;
    let text;
    try {
      response = await fetch(base + path, {
        ...init,
        signal: controller.signal,
        cache: "no-store",
      });
      text = await response.text();
    } catch (error) {
      if (timedOut) {
        throw new QuilletError(TIMEOUT, 0, `${path}: no reply in ${timeoutMs} ms`, {
          ...unknown,
          cause: error,
        });
      }
      if (signal?.aborted) throw abortedError(path, prints);
      // fetch gives the same TypeError when nothing answers and when the
      // browser hides a refusal because this page's origin is not allowed.
      if (await answers(base, signal)) {
        if (await allowsThisPage(base, signal)) {
          throw new QuilletError(
            CONNECTION_LOST,
            0,
            `${path}: the connection to the print helper ended before its reply`,
            { ...unknown, cause: error },
          );
        }
        if (signal?.aborted) throw abortedError(path, prints);
        throw new QuilletError(
          "ORIGIN_REFUSED",
          0,
          `${path}: the print helper does not allow this page's origin`,
          { cause: error },
        );
      }
      if (signal?.aborted) throw abortedError(path, prints);
      throw new HelperUnavailableError(`${path}: the print helper did not answer`, {
        cause: error,
      });
    }
    let body;
    try {
      body = JSON.parse(text);
    } catch {
      body = undefined;
    }
    const status = response.status;
    if (!response.ok) {
      const code = body?.error?.code;
      if (typeof code === "string" && body.ok === false) {
        throw new QuilletError(code, status, `${path}: ${code}`);
      }
      throw new QuilletError(
        BAD_REPLY,
        status,
        `${path}: HTTP ${status} without the print helper's error reply`,
      );
    }
    if (body === null || typeof body !== "object") {
      throw new QuilletError(BAD_REPLY, status, `${path}: the reply is not JSON`, unknown);
    }
    const refusal = check(body);
    if (refusal) throw refusal;
    return body;
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", stop);
  }
}

function shapeError(path, what) {
  return new QuilletError(BAD_REPLY, 200, `${path}: the reply is not ${what}`);
}

/**
 * @typedef {object} Hello
 * @property {string} app "morvane-quillet"
 * @property {number} api 1
 * @property {string} version
 * @property {string} os
 * @property {string} arch
 */

function checkHello(body) {
  if (body.app !== APP) return shapeError("/v1/hello", "the print helper's hello");
  if (body.api !== API) {
    return new QuilletError(
      API_MISMATCH,
      200,
      `/v1/hello: the print helper speaks API ${body.api}, this module API ${API}`,
    );
  }
  return null;
}

function options(value) {
  if (value === undefined || value === null) return {};
  if (typeof value !== "object") throw badRequest("options must be an object");
  return value;
}

/**
 * Which helper runs, and its version. Rejects with BAD_REPLY when something
 * else answers, with API_MISMATCH when the helper speaks another API.
 * @param {Options} [opts]
 * @returns {Promise<Hello>}
 */
export async function hello(opts) {
  return call("/v1/hello", { method: "GET" }, options(opts), HELLO_TIMEOUT_MS,
    checkHello, false);
}

/**
 * @typedef {object} Printer
 * @property {string} name the name to print to
 * @property {boolean} default whether it is the user's default printer
 */

/**
 * The printers, the default marked, sorted by name.
 * @param {Options} [opts]
 * @returns {Promise<{printers: Printer[]}>}
 */
export async function printers(opts) {
  return call("/v1/printers", { method: "GET" }, options(opts), PRINTERS_TIMEOUT_MS,
    (body) => (Array.isArray(body.printers) ? null
      : shapeError("/v1/printers", "a printer list")), false);
}

/**
 * Waits until the helper answers hello (for a page that has just asked the
 * user to install or start it): resolves with the hello reply, rejects with
 * HelperUnavailableError when none came within `timeout` ms, with ABORTED
 * when the signal ends the wait, and at once with ORIGIN_REFUSED when the
 * helper answers but does not allow this page.
 * @param {{timeout?: number, interval?: number, signal?: AbortSignal, url?: string}} [opts]
 * @returns {Promise<Hello>}
 */
export async function waitForHelper(opts) {
  const { timeout = WAIT_TIMEOUT_MS, interval = WAIT_INTERVAL_MS, signal, url } =
    options(opts);
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    if (signal?.aborted) throw abortedError("/v1/hello", false);
    const left = deadline - Date.now();
    if (left <= 0) break;
    try {
      return await hello({
        url,
        signal,
        timeoutMs: Math.min(HELLO_TIMEOUT_MS, left),
      });
    } catch (error) {
      if (error.code === ABORTED || error.code === "ORIGIN_REFUSED") throw error;
      last = error;
    }
    const wait = Math.min(interval, deadline - Date.now());
    if (wait > 0) await pause(wait, signal);
  }
  throw new HelperUnavailableError(
    `/v1/hello: the print helper did not answer within ${timeout} ms`,
    { cause: last },
  );
}

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const CODES = Uint8Array.from(ALPHABET, (c) => c.charCodeAt(0));
const PAD = 61; // "="

/**
 * Standard base64 of the bytes: the platform's own encoder where there is
 * one, else a table encoder into bytes that are turned into text at once.
 * @param {Uint8Array} bytes
 * @returns {string}
 */
function base64(bytes) {
  if (typeof bytes.toBase64 === "function") return bytes.toBase64();
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  const whole = bytes.length - (bytes.length % 3);
  let o = 0;
  for (let i = 0; i < whole; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out[o++] = CODES[n >>> 18];
    out[o++] = CODES[(n >>> 12) & 63];
    out[o++] = CODES[(n >>> 6) & 63];
    out[o++] = CODES[n & 63];
  }
  if (whole < bytes.length) {
    const second = whole + 1 < bytes.length;
    const n = (bytes[whole] << 16) | (second ? bytes[whole + 1] << 8 : 0);
    out[o++] = CODES[n >>> 18];
    out[o++] = CODES[(n >>> 12) & 63];
    out[o++] = second ? CODES[(n >>> 6) & 63] : PAD;
    out[o++] = PAD;
  }
  return new TextDecoder().decode(out);
}

// Type tests by tag, not instanceof, so that data made in another realm (an
// iframe's Uint8Array or Blob) is accepted too.
function tagOf(value) {
  return Object.prototype.toString.call(value);
}

function isArrayBuffer(value) {
  const tag = tagOf(value);
  return tag === "[object ArrayBuffer]" || tag === "[object SharedArrayBuffer]";
}

function isBlob(value) {
  const tag = tagOf(value);
  return (tag === "[object Blob]" || tag === "[object File]") &&
    typeof value.arrayBuffer === "function";
}

/**
 * @param {unknown} data a string is sent as UTF-8
 * @returns {Promise<Uint8Array>}
 */
async function bytesOf(data) {
  if (typeof data === "string") return new TextEncoder().encode(data);
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  if (isArrayBuffer(data)) return new Uint8Array(data);
  if (isBlob(data)) return new Uint8Array(await data.arrayBuffer());
  throw badRequest(
    "data must be a string, an ArrayBuffer, a typed array, a DataView or a Blob",
  );
}

/**
 * Prints raw bytes on a printer: a name from printers(), or
 * "tcp://a.b.c.d:9100" for a network printer at a private address.
 * Resolves with the number of bytes printed. A QuilletError whose
 * `mayHavePrinted` is true means the outcome is unknown.
 * @param {string} printer
 * @param {string|ArrayBuffer|ArrayBufferView|Blob} data 1 byte to about
 *   12 MiB; a string is sent as UTF-8
 * @param {Options & {title?: string}} [opts] title: up to 80 characters
 * @returns {Promise<{ok: true, bytes: number}>}
 */
export async function print(printer, data, opts) {
  const o = options(opts);
  if (o.signal?.aborted) throw abortedError("/v1/print", false);
  if (typeof printer !== "string" || printer === "") {
    throw badRequest("printer must be a printer's name");
  }
  if (o.title !== undefined && typeof o.title !== "string") {
    throw badRequest("title must be a string");
  }
  const bytes = await bytesOf(data);
  if (bytes.length === 0) throw badRequest("data must hold at least one byte");
  const body = { printer, data: base64(bytes) };
  if (o.title) body.title = o.title;
  const text = JSON.stringify(body);
  // Checked on the page, so that an oversize job is not uploaded in vain;
  // the base64 text is ASCII, only the names may take more bytes.
  const size = body.data.length +
    new TextEncoder().encode(JSON.stringify({ ...body, data: "" })).length;
  if (size > MAX_BODY_BYTES) {
    throw new QuilletError("TOO_LARGE", 0, "/v1/print: the data is over about 12 MiB");
  }
  return call(
    "/v1/print",
    {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: text,
    },
    o,
    PRINT_TIMEOUT_MS,
    (reply) => (reply.ok === true && typeof reply.bytes === "number" ? null
      : new QuilletError(BAD_REPLY, 200, "/v1/print: the reply is not a print's",
        { mayHavePrinted: true })),
    true,
  );
}
