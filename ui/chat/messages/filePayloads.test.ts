// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { DbMessage } from "../../store/records";
import { MAX_OPENING, forgetFilePayloads, keptFilePayload, loadFilePayload } from "./filePayloads";

function fileRow(id: number, over: Partial<DbMessage> = {}): DbMessage {
  return {
    id, chat_id: 1, sender_key: "PEER", content: `{"ciphertext":"f${id}"}`, content_type: "file", timestamp: id,
    status: "delivered", reply_to: null, edited_at: null, is_deleted: false, plaintext: `[f${id}.pdf]`, ...over,
  };
}

// The program, faked: every decryption waits until the test lets it go.
let pending: { envelope: string; open: () => void }[];
let asked: string[];

beforeEach(() => {
  forgetFilePayloads();
  pending = [];
  asked = [];
  window.__TARNIK__ = {
    invoke: (_cmd: string, args?: Record<string, unknown>) => {
      const envelope = String(args?.encryptedJson);
      asked.push(envelope);
      return new Promise((resolve, reject) => {
        pending.push({
          envelope,
          open: () => (envelope.includes("sealed") ? reject("Decryption failed")
            : resolve(JSON.stringify({ data: "JVBERi0=", file_name: `${envelope.slice(15, -2)}.pdf`, mime_type: "application/pdf" }))),
        });
      });
    },
    listen: () => () => undefined,
  };
});

afterEach(() => {
  delete window.__TARNIK__;
});

const settle = () => new Promise<void>((r) => setTimeout(r, 0));

describe("opening file payloads", () => {
  it("opens at most two envelopes at a time, each once however often it is asked for", async () => {
    const rows = [1, 2, 3, 4, 5].map((id) => fileRow(id));
    const results = [...rows, rows[0]].map(loadFilePayload);
    await settle();
    expect(asked).toHaveLength(MAX_OPENING);
    while (pending.length) {
      pending.shift()!.open();
      await settle();
      expect(pending.length).toBeLessThanOrEqual(MAX_OPENING);
    }
    const opened = await Promise.all(results);
    expect(asked).toHaveLength(5);
    expect(opened.map((p) => p?.fileName)).toEqual(["f1.pdf", "f2.pdf", "f3.pdf", "f4.pdf", "f5.pdf", "f1.pdf"]);
    // Kept: asked again, nothing is opened.
    expect((await loadFilePayload(rows[2]))?.fileName).toBe("f3.pdf");
    expect(asked).toHaveLength(5);
  });

  it("an envelope that cannot be opened gives null once; deleted and non-file rows ask nothing", async () => {
    const own = fileRow(9, { content: '{"sealed":"x"}', sender_key: "ME", plaintext: "own.pdf" });
    const first = loadFilePayload(own);
    await settle();
    pending.shift()!.open();
    expect(await first).toBeNull();
    expect(keptFilePayload(9)).toBeNull();
    expect(await loadFilePayload(own)).toBeNull();
    expect(await loadFilePayload(fileRow(10, { is_deleted: true }))).toBeNull();
    expect(await loadFilePayload(fileRow(11, { content_type: "text" }))).toBeNull();
    expect(asked).toEqual(['{"sealed":"x"}']);
  });
});
