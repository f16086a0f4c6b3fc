import { describe, expect, it } from "vitest";
import { callPeer, fromPeer, statusText } from "./callModel";

describe("callPeer", () => {
  const offer = { type: "offer", sdp: "v=0" };
  it.each([
    ["outgoing with everything", { toPk: "PK", toName: "Аня", callType: "video" as const },
      { peerKey: "PK", name: "Аня", callType: "video", incoming: false }],
    ["outgoing defaults to a voice call named Контакт", { toPk: "PK" },
      { peerKey: "PK", name: "Контакт", callType: "audio", incoming: false }],
    ["incoming wins over the outgoing props", {
      toPk: "OTHER", toName: "Боб", callType: "audio" as const,
      incomingCall: { fromPk: "CALLER", fromName: "Вера", callType: "video" as const, offer },
    }, { peerKey: "CALLER", name: "Вера", callType: "video", incoming: true }],
    ["incoming with an empty name falls back", {
      incomingCall: { fromPk: "CALLER", fromName: "", callType: "audio" as const, offer },
    }, { peerKey: "CALLER", name: "Контакт", callType: "audio", incoming: true }],
    ["neither gives an empty key", {}, { peerKey: "", name: "Контакт", callType: "audio", incoming: false }],
  ])("%s", (_, props, expected) => {
    expect(callPeer(props)).toEqual(expected);
  });
});

describe("status line", () => {
  it.each([
    [0, "00:00"], [9, "00:09"], [59, "00:59"], [60, "01:00"], [3725, "62:05"], [6000, "100:00"], [-3, "00:00"],
  ])("%i seconds is %s", (s, text) => {
    expect(statusText("active", "audio", s)).toBe(text);
  });

  it("names each phase", () => {
    expect(statusText("outgoing", "video", 0)).toBe("Исходящий звонок…");
    expect(statusText("incoming", "video", 0)).toBe("📹 Видеозвонок");
    expect(statusText("incoming", "audio", 0)).toBe("📞 Голосовой звонок");
    expect(statusText("active", "audio", 3725)).toBe("62:05");
    expect(statusText("ended", "audio", 3725)).toBe("Звонок завершён");
  });
});

describe("what passes from the peer", () => {
  it.each([
    [{ from_pk: "PEER", data: 1 }, true],
    [{ from_pk: "OTHER", data: 1 }, false],
    [{ from_pk: "peer", data: 1 }, false],
    [{ data: 1 }, false],
    [{ from_pk: ["PEER"] }, false],
    [null, false],
    ["PEER", false],
    [[{ from_pk: "PEER" }], false],
  ])("%j from the peer: %s", (payload, ok) => {
    expect(fromPeer(payload, "PEER") !== null).toBe(ok);
  });

  it("an empty call key matches nobody, not even an empty sender", () => {
    expect(fromPeer({ from_pk: "" }, "")).toBeNull();
  });
});
