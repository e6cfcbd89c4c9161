// The page module against a real HTTP server on loopback that stands in for
// the helper: what it sends, what it makes of the replies, and when it
// sends nothing. Run with `node --test web/`.
import assert from "node:assert/strict";
// Node 18 has File only in node:buffer, not as a global.
import { File } from "node:buffer";
import http from "node:http";
import { after, before, beforeEach, describe, it } from "node:test";
import vm from "node:vm";

import * as quillet from "./quillet.js";

const HELLO = { app: "morvane-quillet", api: 1, version: "1.1.4", os: "windows", arch: "386" };

function json(response, status, value) {
  response.writeHead(status, { "Content-Type": "application/json; charset=utf-8" });
  response.end(JSON.stringify(value) + "\n");
}

/**
 * A stand-in helper. `route(request, body, response)` answers a request, or
 * returns false for the helper's usual answers; `requests` records each.
 */
class FakeHelper {
  constructor() {
    this.requests = [];
    this.route = () => false;
    this.arrived = null;
    this.server = http.createServer((request, response) => {
      const chunks = [];
      request.on("data", (chunk) => chunks.push(chunk));
      request.on("end", () => {
        const body = Buffer.concat(chunks).toString();
        this.requests.push({ method: request.method, path: request.url, body });
        this.arrived?.(request.url);
        if (this.route(request, body, response) !== false) return;
        if (request.url === "/v1/hello") return json(response, 200, HELLO);
        if (request.url === "/v1/printers") {
          return json(response, 200, { printers: [{ name: "Office", default: true }] });
        }
        const { data } = JSON.parse(body);
        json(response, 200, { ok: true, bytes: Buffer.from(data, "base64").length });
      });
    });
  }

  async start(port = 0) {
    await new Promise((resolve) => this.server.listen(port, "127.0.0.1", resolve));
    this.url = `http://127.0.0.1:${this.server.address().port}`;
  }

  /** Resolves when a request for path has arrived. */
  waitFor(path) {
    return new Promise((resolve) => {
      this.arrived = (got) => got === path && resolve();
    });
  }

  printed() {
    return this.requests.filter((r) => r.path === "/v1/print").map((r) => JSON.parse(r.body));
  }

  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

/** A loopback URL on which nothing listens. */
async function closedUrl() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return { url: `http://127.0.0.1:${port}`, port };
}

/** Asserts a rejection with a QuilletError of the given fields. */
async function rejectsWith(promise, fields, kind = quillet.QuilletError) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof kind, `${error} is no ${kind.name}`);
    for (const [key, value] of Object.entries(fields)) {
      assert.equal(error[key], value, `${key} of ${error.code}: ${error.message}`);
    }
    return true;
  });
}

const helper = new FakeHelper();
before(() => helper.start());
after(() => helper.stop());
beforeEach(() => {
  helper.requests = [];
  helper.route = () => false;
});

describe("an AbortSignal", () => {
  const calls = {
    hello: (signal) => quillet.hello({ url: helper.url, signal }),
    printers: (signal) => quillet.printers({ url: helper.url, signal }),
    print: (signal) => quillet.print("Office", "x", { url: helper.url, signal }),
    waitForHelper: (signal) => quillet.waitForHelper({ url: helper.url, signal }),
  };

  for (const [name, run] of Object.entries(calls)) {
    it(`already aborted: ${name} rejects with nothing sent`, async () => {
      const controller = new AbortController();
      controller.abort();
      await rejectsWith(run(controller.signal), {
        code: quillet.ABORTED, status: 0, mayHavePrinted: false,
      });
      assert.deepEqual(helper.requests, []);
    });
  }

  it("already aborted: a Blob's print rejects without reading or sending", async () => {
    const controller = new AbortController();
    controller.abort();
    const blob = new Blob(["x"]);
    blob.arrayBuffer = () => assert.fail("the Blob was read");
    await rejectsWith(quillet.print("Office", blob, { url: helper.url, signal: controller.signal }),
      { code: quillet.ABORTED, mayHavePrinted: false });
    assert.deepEqual(helper.requests, []);
  });

  // The stand-in holds the request until the signal has aborted.
  for (const [name, path, run, mayHavePrinted] of [
    ["print", "/v1/print", calls.print, true],
    ["hello", "/v1/hello", calls.hello, false],
    ["printers", "/v1/printers", calls.printers, false],
  ]) {
    it(`aborted while ${name} waits for its reply: ABORTED, mayHavePrinted ${mayHavePrinted}`,
      async () => {
        helper.route = (request) => (request.url === path ? undefined : false);
        const controller = new AbortController();
        const arrived = helper.waitFor(path);
        const call = run(controller.signal);
        await arrived;
        controller.abort();
        await rejectsWith(call, { code: quillet.ABORTED, status: 0, mayHavePrinted });
      });
  }
});

describe("invalid input", () => {
  const cases = [
    ["a printer that is no string", () => quillet.print(42, "x")],
    ["an empty printer", () => quillet.print("", "x")],
    ["data that is a number", () => quillet.print("Office", 42)],
    ["data that is a plain object", () => quillet.print("Office", { length: 1, 0: 65 })],
    ["data that is null", () => quillet.print("Office", null)],
    ["data that is an array of numbers", () => quillet.print("Office", [65, 66])],
    ["an empty string", () => quillet.print("Office", "")],
    ["an empty Uint8Array", () => quillet.print("Office", new Uint8Array(0))],
    ["an empty Blob", () => quillet.print("Office", new Blob([]))],
    ["a title that is no string", () => quillet.print("Office", "x", { title: 7 })],
    ["options that are a string", () => quillet.print("Office", "x", "fast")],
    ["hello options that are a number", () => quillet.hello(5)],
  ];
  for (const [name, run] of cases) {
    it(`${name}: a rejected promise, not a throw, and nothing sent`, async () => {
      let promise;
      assert.doesNotThrow(() => {
        promise = run();
      });
      await rejectsWith(promise, { code: "BAD_REQUEST", status: 0, mayHavePrinted: false });
      assert.deepEqual(helper.requests, []);
    });
  }

  it("data over the helper's body limit is refused before it is sent", async () => {
    // {"printer":"p","data":""} is 25 bytes; the helper reads 16 MiB.
    const largest = Math.floor((16 * 1024 * 1024 - 25) / 4) * 3;
    await rejectsWith(quillet.print("p", new Uint8Array(largest + 3), { url: helper.url }),
      { code: "TOO_LARGE", status: 0, mayHavePrinted: false });
    assert.deepEqual(helper.requests, []);
    const reply = await quillet.print("p", new Uint8Array(largest), { url: helper.url });
    assert.equal(reply.bytes, largest);
    assert.equal(helper.requests[0].body.length, 16 * 1024 * 1024 - 3);
  });
});

describe("data", () => {
  const other = vm.createContext({});
  const inOtherRealm = (code) => vm.runInContext(code, other);
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  const slice = new ArrayBuffer(10);
  new Uint8Array(slice).set([9, 9, 1, 2, 3, 4, 9, 9, 9, 9]);

  const cases = [
    ["a string, as UTF-8", "Grüße 你好 🖨\r\n", Buffer.from("Grüße 你好 🖨\r\n")],
    ["a Uint8Array of all bytes", all, Buffer.from(all)],
    ["one byte (two padding characters)", new Uint8Array([0xfb]), Buffer.from([0xfb])],
    ["two bytes (one padding character)", new Uint8Array([0xfb, 0xff]), Buffer.from([0xfb, 0xff])],
    ["three bytes (no padding)", new Uint8Array([0xfb, 0xff, 0xbf]), Buffer.from([0xfb, 0xff, 0xbf])],
    ["a subarray, by its own offset and length", new Uint8Array(slice).subarray(2, 6), Buffer.from([1, 2, 3, 4])],
    ["an Int8Array", new Int8Array([-1, -128, 127]), Buffer.from([255, 128, 127])],
    ["a Uint16Array, as its bytes in memory", new Uint16Array([0x0201, 0x0403]), Buffer.from(new Uint16Array([0x0201, 0x0403]).buffer)],
    ["a DataView over part of a buffer", new DataView(slice, 2, 4), Buffer.from([1, 2, 3, 4])],
    ["an ArrayBuffer", all.slice().buffer, Buffer.from(all)],
    ["a Blob", new Blob([all]), Buffer.from(all)],
    ["a File", new File(["^XA"], "label.zpl"), Buffer.from("^XA")],
    ["another realm's Uint8Array", inOtherRealm("new Uint8Array([1, 2, 250])"), Buffer.from([1, 2, 250])],
    ["another realm's ArrayBuffer", inOtherRealm("new Uint8Array([7, 8]).buffer"), Buffer.from([7, 8])],
    ["another realm's DataView", inOtherRealm("new DataView(new Uint8Array([0, 5, 6]).buffer, 1)"), Buffer.from([5, 6])],
  ];
  for (const [name, data, want] of cases) {
    it(`${name} is printed byte-exact`, async () => {
      const reply = await quillet.print("Office", data, { url: helper.url, title: "T" });
      assert.deepEqual(reply, { ok: true, bytes: want.length });
      const [body] = helper.printed();
      assert.deepEqual(Object.keys(body), ["printer", "data", "title"]);
      assert.equal(body.data, want.toString("base64"));
    });
  }

  it("a large buffer is encoded exactly", async () => {
    const big = new Uint8Array(3 * 1024 * 1024 + 1);
    for (let i = 0; i < big.length; i++) big[i] = (i * 7919) >>> 3;
    await quillet.print("Office", big, { url: helper.url });
    assert.equal(helper.printed()[0].data, Buffer.from(big).toString("base64"));
  });

  it("uses the platform's own base64 encoder where there is one", async () => {
    const used = [];
    Uint8Array.prototype.toBase64 = function () {
      used.push(this.length);
      return Buffer.from(this).toString("base64");
    };
    try {
      await quillet.print("Office", new Uint8Array([1, 2, 3, 4]), { url: helper.url });
    } finally {
      delete Uint8Array.prototype.toBase64;
    }
    assert.deepEqual(used, [4]);
    assert.equal(helper.printed()[0].data, "AQIDBA==");
  });
});

describe("replies", () => {
  const replies = [
    // [call, the stand-in's status, body text, fields of the rejection]
    ["hello", 200, JSON.stringify({ ...HELLO, app: "other-app" }), { code: quillet.BAD_REPLY, status: 200 }],
    ["hello", 200, JSON.stringify({ ...HELLO, api: 2 }), { code: quillet.API_MISMATCH, status: 200 }],
    ["hello", 200, JSON.stringify({ ...HELLO, api: "1" }), { code: quillet.API_MISMATCH }],
    ["hello", 200, "<html>a router's page</html>", { code: quillet.BAD_REPLY, status: 200, mayHavePrinted: false }],
    ["hello", 200, "[]", { code: quillet.BAD_REPLY }],
    ["hello", 404, "<html>Not Found</html>", { code: quillet.BAD_REPLY, status: 404 }],
    ["hello", 500, "", { code: quillet.BAD_REPLY, status: 500 }],
    ["printers", 200, "{}", { code: quillet.BAD_REPLY }],
    ["printers", 502, '{"ok":false,"error":{"code":"PRINT_FAILED"}}\n', { code: "PRINT_FAILED", status: 502, mayHavePrinted: false }],
    ["print", 502, '{"ok":false,"error":{"code":"PRINT_UNKNOWN"}}\n', { code: "PRINT_UNKNOWN", status: 502, mayHavePrinted: true }],
    ["print", 404, '{"ok":false,"error":{"code":"PRINTER_NOT_FOUND"}}\n', { code: "PRINTER_NOT_FOUND", status: 404, mayHavePrinted: false }],
    ["print", 200, "OK", { code: quillet.BAD_REPLY, status: 200, mayHavePrinted: true }],
    ["print", 200, '{"ok":true}', { code: quillet.BAD_REPLY, mayHavePrinted: true }],
  ];
  const calls = {
    hello: () => quillet.hello({ url: helper.url }),
    printers: () => quillet.printers({ url: helper.url }),
    print: () => quillet.print("Office", "x", { url: helper.url }),
  };
  for (const [name, status, text, fields] of replies) {
    it(`${name} answered ${status} ${text.slice(0, 40)}: ${fields.code}`, async () => {
      helper.route = (request, body, response) => {
        response.writeHead(status, { "Content-Type": "text/html" });
        response.end(text);
      };
      await rejectsWith(calls[name](), fields);
    });
  }

  it("hello resolves with the helper's reply", async () => {
    assert.deepEqual(await quillet.hello({ url: helper.url }), HELLO);
  });

  it("no reply in time is TIMEOUT; only a print may have printed", async () => {
    helper.route = () => {}; // never answers
    await rejectsWith(quillet.print("Office", "x", { url: helper.url, timeoutMs: 100 }),
      { code: quillet.TIMEOUT, status: 0, mayHavePrinted: true });
    await rejectsWith(quillet.hello({ url: helper.url, timeoutMs: 100 }),
      { code: quillet.TIMEOUT, mayHavePrinted: false });
  });

  it("a connection that ends before the print's reply is CONNECTION_LOST", async () => {
    helper.route = (request, body, response) => request.url === "/v1/print" && response.destroy();
    await rejectsWith(quillet.print("Office", "x", { url: helper.url }),
      { code: quillet.CONNECTION_LOST, status: 0, mayHavePrinted: true });
  });

  it("nothing listening is a HelperUnavailableError", async () => {
    const { url } = await closedUrl();
    await rejectsWith(quillet.print("Office", "x", { url }),
      { code: quillet.HELPER_UNAVAILABLE, status: 0, mayHavePrinted: false },
      quillet.HelperUnavailableError);
  });
});

describe("waitForHelper", () => {
  it("resolves with hello as soon as a helper starts listening", async () => {
    const { url, port } = await closedUrl();
    const late = new FakeHelper();
    const starting = new Promise((resolve) => setTimeout(resolve, 300)).then(() => late.start(port));
    try {
      const reply = await quillet.waitForHelper({ url, timeout: 20000, interval: 50 });
      assert.deepEqual(reply, HELLO);
      await starting;
      // A busy machine may make a probe of the starting helper time out and
      // be asked again; once answered, nothing more is asked.
      const asked = late.requests.length;
      assert.ok(asked >= 1);
      await new Promise((resolve) => setTimeout(resolve, 200));
      assert.equal(late.requests.length, asked, "asked again after the answer");
    } finally {
      await starting;
      await late.stop();
    }
  });

  it("keeps asking while another program answers, until the helper does", async () => {
    let asked = 0;
    helper.route = (request, body, response) => {
      if (++asked > 2) return false;
      response.writeHead(200);
      response.end("<html></html>");
    };
    assert.deepEqual(await quillet.waitForHelper({ url: helper.url, interval: 10 }), HELLO);
    assert.equal(asked, 3);
  });

  it("rejects with HelperUnavailableError at its time-out", async () => {
    const { url } = await closedUrl();
    await rejectsWith(quillet.waitForHelper({ url, timeout: 300, interval: 50 }),
      { code: quillet.HELPER_UNAVAILABLE }, quillet.HelperUnavailableError);
  });

  it("rejects with ABORTED when the signal ends the wait", async () => {
    const { url } = await closedUrl();
    const controller = new AbortController();
    setTimeout(() => controller.abort(), 200);
    await rejectsWith(
      quillet.waitForHelper({ url, timeout: 30000, interval: 20000, signal: controller.signal }),
      { code: quillet.ABORTED, mayHavePrinted: false });
  });
});
