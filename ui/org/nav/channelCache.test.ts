import { describe, expect, it } from "vitest";
import { countBadge } from "../../common/badge";
import type { OrgChannel } from "../../store/records";
import {
  channelIcon, EMPTY_CACHE, needsLoad, shownChannels, teamOf, unreadActivity, withList, withNewChannel,
  withNewTeam,
} from "./channelCache";
import { failureText } from "./failure";
import { TEAM_TEMPLATES, templateById } from "./templates";

const ch = (id: string, extra: Record<string, unknown> = {}): OrgChannel => ({ id, org_id: "o1", team_id: "t1", ...extra });
const ids = (list: readonly { id: string }[]) => list.map((c) => c.id);

describe("the column's channel lists", () => {
  it("an opened team shows the remembered list, else its record's channels, else none", () => {
    const withOwn = { id: "t1", channels: [ch("own"), "junk", { name: "no id" }] };
    expect(ids(shownChannels(withOwn, EMPTY_CACHE))).toEqual(["own"]);
    expect(ids(shownChannels({ id: "t1" }, EMPTY_CACHE))).toEqual([]);
    expect(ids(shownChannels({ id: "t1", channels: "x" }, EMPTY_CACHE))).toEqual([]);
    const cache = withList(EMPTY_CACHE, "t1", [ch("loaded")]);
    expect(ids(shownChannels(withOwn, cache))).toEqual(["loaded"]);
    // An empty remembered list is still a list: the record's channels do not come back.
    expect(ids(shownChannels(withOwn, withList(EMPTY_CACHE, "t1", [])))).toEqual([]);
  });

  it("asks for a team's channels only while nothing is remembered for it, whatever the id", () => {
    expect(needsLoad(EMPTY_CACHE, "t1")).toBe(true);
    expect(needsLoad(withList(EMPTY_CACHE, "t1", []), "t1")).toBe(false);
    expect(needsLoad(EMPTY_CACHE, "constructor")).toBe(true);
    expect(needsLoad(EMPTY_CACHE, "__proto__")).toBe(true);
  });

  it("a new team lists its record's channels, then those the dialog made, in order", () => {
    const cache = withNewTeam(EMPTY_CACHE, { id: "t9", channels: [ch("general")] }, [ch("a"), ch("b")]);
    expect(ids(cache.get("t9")!)).toEqual(["general", "a", "b"]);
    expect(ids(withNewTeam(EMPTY_CACHE, { id: "t9" }, [ch("a")]).get("t9")!)).toEqual(["a"]);
  });

  it("a new channel joins the end of its team's list, or starts one; the old cache is left as it was", () => {
    const before = withList(EMPTY_CACHE, "t1", [ch("c1")]);
    const after = withNewChannel(before, "t1", ch("c2"));
    expect(ids(after.get("t1")!)).toEqual(["c1", "c2"]);
    expect(ids(before.get("t1")!)).toEqual(["c1"]);
    expect(ids(withNewChannel(EMPTY_CACHE, "t2", ch("c3")).get("t2")!)).toEqual(["c3"]);
  });

  it("a channel's team is found among the teams shown, or is null", () => {
    const teams = [{ id: "t1" }, { id: "t2" }];
    expect(teamOf(teams, ch("c", { team_id: "t2" }))?.id).toBe("t2");
    expect(teamOf(teams, ch("c", { team_id: "gone" }))).toBeNull();
    expect(teamOf(teams, ch("c", { team_id: undefined }))).toBeNull();
  });

  it.each([
    [{ type: "announcements", is_private: true }, "📢"],
    [{ type: "text", is_private: true }, "🔒"],
    [{ type: "tasks" }, "#"],
    [{ type: "text", is_private: "true" }, "#"],
  ])("the icon of %j is %s", (extra, icon) => {
    expect(channelIcon(ch("c", extra))).toBe(icon);
  });

  it("counts unread activity for the badge", () => {
    const activity = Array.from({ length: 125 }, (_, i) => ({ id: `a${i}`, is_read: i >= 120 }));
    expect(countBadge(unreadActivity([...activity, { id: "x" }, { id: "y", is_read: "false" }]))).toBe("99+");
    expect(unreadActivity(activity)).toBe(120);
  });
});

describe("team templates", () => {
  it("four templates in order, the empty one first, each with its channels", () => {
    expect(TEAM_TEMPLATES.map((t) => [t.id, t.label, t.icon, t.channels.join(" ")])).toEqual([
      ["empty", "Пустая", "📂", ""],
      ["dev", "Разработка", "💻", "задачи код ревью релизы"],
      ["marketing", "Маркетинг", "📣", "кампании контент аналитика"],
      ["project", "Проект", "🗂️", "планирование задачи отчёты"],
    ]);
    // The description names the same channels the template makes (the empty one: the general channel).
    for (const t of TEAM_TEMPLATES.slice(1)) {
      expect(t.description).toBe(t.channels.map((c) => `#${c}`).join(" "));
    }
    expect(templateById("nope").id).toBe("empty");
  });
});

describe("failure texts", () => {
  it("a failure's own message when it has one, else the fixed text (command failures are plain texts)", () => {
    expect(failureText(new Error("сервер недоступен"), "Ошибка")).toBe("сервер недоступен");
    expect(failureText(new Error(""), "Ошибка")).toBe("Ошибка");
    expect(failureText("Not connected", "Ошибка создания организации")).toBe("Ошибка создания организации");
    expect(failureText(null, "Ошибка")).toBe("Ошибка");
  });
});
