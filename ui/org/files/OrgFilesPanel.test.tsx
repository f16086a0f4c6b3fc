import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeTransport, type Call, type FakeHandlers } from "../../common/testing/fakeTransport";
import { useUiStore } from "../../store";
import { MAX_UPLOAD_BYTES, type OrgFile } from "./fileModel";
import { OrgFilesPanel } from "./OrgFilesPanel";

let handlers: FakeHandlers;
let calls: Call[];
const called = (cmd: string) => calls.filter((c) => c.cmd === cmd);

const file = (id: string, more: Partial<OrgFile> = {}): OrgFile => ({
  id, channel_id: "c1", original_name: `${id}.txt`, mime_type: "text/plain", size_bytes: 1536,
  uploader_pk: "PK_X", uploader_name: "Борис", url: `https://files.example/${id}`, created_at: "2026-12-17T10:00:00Z",
  ...more,
});

async function mount(files: OrgFile[], role = "member") {
  handlers.server_list_channel_files = () => files;
  const view = render(<OrgFilesPanel orgId="o1" channelId="c1" myPk="PK_ME" myRole={role} inline />);
  await act(async () => {});
  return view;
}

const names = () => screen.queryAllByTestId("org-file").map((r) => r.querySelector(".org-file-name")?.textContent);

// A chosen file whose size is what the test says, and whose reading is watched: the panel
// must not read a file it refuses.
function choose(name: string, size: number, type = "application/pdf") {
  const f = new File([new Uint8Array([1, 2, 3])], name, { type });
  Object.defineProperty(f, "size", { value: size });
  const read = vi.spyOn(f, "arrayBuffer");
  const input = screen.getByTestId("org-files-chooser") as HTMLInputElement;
  Object.defineProperty(input, "files", { value: [f], configurable: true });
  return { read, input, change: () => act(async () => { fireEvent.change(input); }) };
}

beforeEach(() => {
  ({ handlers, calls } = installFakeTransport({
    server_upload_org_file: (a) => file("new", { original_name: String(a.fileName), uploader_pk: "PK_ME" }),
    server_delete_org_file: () => null,
    "shell:shell.open": () => null,
  }));
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
  useUiStore.setState({ activeOrgChannel: { id: "c1", org_id: "o1" }, orgFiles: [] });
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  delete window.__TARNIK__;
});

describe("OrgFilesPanel", () => {
  it("loads the first 50 files and lists them with icon, size, uploader and date", async () => {
    await mount([file("a", { mime_type: "application/pdf" }), file("b")]);
    expect(called("server_list_channel_files")[0].args).toEqual({ orgId: "o1", channelId: "c1", limit: 50, offset: 0 });
    expect(names()).toEqual(["a.txt", "b.txt"]);
    const row = screen.getAllByTestId("org-file")[0];
    expect(row.querySelector(".org-file-icon")?.textContent).toBe("📄");
    expect(row.querySelector(".org-file-meta")?.textContent).toMatch(/^1\.5 КБ · Борис · 17 дек/);
  });

  it("says so when there are no files, and when the search finds none", async () => {
    await mount([file("отчёт")]);
    fireEvent.change(screen.getByPlaceholderText("Поиск по имени..."), { target: { value: " ОТЧ " } });
    expect(names()).toEqual(["отчёт.txt"]);
    fireEvent.change(screen.getByPlaceholderText("Поиск по имени..."), { target: { value: "zzz" } });
    expect(screen.getByText("Ничего не найдено.")).toBeTruthy();
    act(() => useUiStore.setState({ orgFiles: [] }));
    fireEvent.change(screen.getByPlaceholderText("Поиск по имени..."), { target: { value: "" } });
    expect(screen.getByText("Файлов ещё нет. Загрузите первый!")).toBeTruthy();
  });

  it("refuses a file one byte over 100 MB without reading it, and uploads one of exactly 100 MB", async () => {
    await mount([]);
    const big = choose("big.iso", MAX_UPLOAD_BYTES + 1);
    await big.change();
    expect(screen.getByRole("alert").textContent).toBe("Файл слишком большой (максимум 100 МБ)");
    expect(big.read).not.toHaveBeenCalled();
    expect(called("server_upload_org_file")).toHaveLength(0);

    const exact = choose("exact.pdf", MAX_UPLOAD_BYTES);
    await exact.change();
    expect(exact.read).toHaveBeenCalledTimes(1);
    const [args] = called("server_upload_org_file").map((c) => c.args);
    expect({ ...args, data: Array.from(args.data as Iterable<number>) }).toEqual({
      orgId: "o1", channelId: "c1", fileName: "exact.pdf", mimeType: "application/pdf", data: [1, 2, 3],
    });
    expect(screen.queryByRole("alert")).toBeNull();
    expect(names()).toEqual(["exact.pdf"]);
    expect(exact.input.value).toBe("");
  });

  it("sends application/octet-stream when the system gives no type", async () => {
    await mount([]);
    await choose("blob", 3, "").change();
    expect(called("server_upload_org_file")[0].args.mimeType).toBe("application/octet-stream");
  });

  it("shows 'Ошибка загрузки' for a failed command and is ready again afterwards", async () => {
    handlers.server_upload_org_file = () => { throw "Upload failed: 413"; };
    await mount([]);
    await choose("a.pdf", 3).change();
    expect(screen.getByRole("alert").textContent).toBe("Ошибка загрузки");
    const button = screen.getByRole("button", { name: "+ Загрузить файл" }) as HTMLButtonElement;
    expect(button.disabled).toBe(false);
  });

  it("shows 'Загрузка…' and is disabled while uploading", async () => {
    let release: (v: unknown) => void = () => undefined;
    handlers.server_upload_org_file = () => new Promise((r) => { release = r; });
    await mount([]);
    await choose("a.pdf", 3).change();
    const busy = screen.getByRole("button", { name: "Загрузка…" }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => release(file("a")));
    expect(screen.getByRole("button", { name: "+ Загрузить файл" })).toBeTruthy();
  });

  it("deletes after the user agrees, and not otherwise; members only their own files", async () => {
    await mount([file("mine", { uploader_pk: "PK_ME" }), file("theirs")]);
    const rows = screen.getAllByTestId("org-file");
    expect(rows.map((r) => r.querySelector("button[title='Удалить файл']") !== null)).toEqual([true, false]);
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await act(async () => { fireEvent.click(screen.getByTitle("Удалить файл")); });
    expect(called("server_delete_org_file")).toHaveLength(0);
    await act(async () => { fireEvent.click(screen.getByTitle("Удалить файл")); });
    expect(confirm).toHaveBeenLastCalledWith("Удалить файл «mine.txt»?");
    expect(called("server_delete_org_file").map((c) => c.args)).toEqual([{ orgId: "o1", channelId: "c1", fileId: "mine" }]);
    expect(names()).toEqual(["theirs.txt"]);
  });

  it("gives owners and admins delete on every file", async () => {
    for (const role of ["owner", "admin"]) {
      const view = await mount([file("theirs")], role);
      expect(screen.getAllByTitle("Удалить файл")).toHaveLength(1);
      view.unmount();
    }
  });

  it("links http(s) addresses through the system opener and leaves other addresses as text", async () => {
    await mount([
      file("good"),
      file("script", { url: "javascript:alert(1)" }),
      file("creds", { url: "https://bank@evil.example/x" }),
    ]);
    const links = Array.from(document.querySelectorAll(".org-file-name a"));
    expect(links.map((a) => [a.textContent, a.getAttribute("href"), a.getAttribute("rel")]))
      .toEqual([["good.txt", "https://files.example/good", "noopener noreferrer"]]);
    await act(async () => { fireEvent.click(links[0]); });
    expect(called("shell:shell.open").map((c) => c.args)).toEqual([{ path: "https://files.example/good" }]);
    expect(names()).toEqual(["good.txt", "script.txt", "creds.txt"]);
  });

  it("shows a hostile name as text, with its direction marks made visible", async () => {
    await mount([file("x", { original_name: "<img src=x onerror=alert(1)>\u202Egnp.exe" })]);
    expect(document.querySelector(".org-files img")).toBeNull();
    expect(names()).toEqual(["<img src=x onerror=alert(1)>\uFFFDgnp.exe"]);
  });
});
