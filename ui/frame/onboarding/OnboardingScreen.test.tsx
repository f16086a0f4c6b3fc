import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { unchecked, type FakeHandler, type Handler } from "../../common/testing/fakeAnswers";
import { installFakeTransport, type Call, type FakeHandlers } from "../../common/testing/fakeTransport";
import { useUiStore } from "../../store";
import { OnboardingScreen } from "./OnboardingScreen";

// RFC 8032 test 1: a seed and its public key, in Base58.
const SEED = "BbMQkQYZspmkytduTWvXEtc4mMURjsekJDvty2WtKeSb";
const SEED_PUB = "FVen3X669xLzsi6N2V91DoiyzHzg1uAgqiT8jZ9nS96Z";
const NEW_PUB = "7fXqNewPublicKeyBase58Text1111111111111111111";
const PASSWORD = "s3cret-Pass!";

let handlers: FakeHandlers;
let calls: Call[];

function installTransport() {
  ({ handlers, calls } = installFakeTransport({
    create_identity: (a) => ({ nickname: a.nickname, public_key: NEW_PUB, has_identity: true }),
    export_keys: () => SEED,
    get_identity: () => ({ nickname: "", public_key: "", has_identity: false }),
  }));
}

const called = (cmd: string) => calls.filter((c) => c.cmd === cmd);
const field = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
const button = (name: string | RegExp) => screen.getByRole("button", { name }) as HTMLButtonElement;
const type = (placeholder: string, value: string) => fireEvent.change(field(placeholder), { target: { value } });
const click = async (name: string | RegExp) => {
  await act(async () => {
    fireEvent.click(button(name));
  });
};
const errorShown = () => screen.queryByTestId("onboarding-error")?.textContent ?? null;
const step = () => screen.getByTestId("onboarding-card").getAttribute("data-step");

let logged: unknown[][];

beforeEach(async () => {
  installTransport();
  localStorage.clear();
  useUiStore.setState({ identity: null, page: "onboarding" });
  logged = [];
  for (const m of ["log", "info", "warn", "error", "debug"] as const) {
    vi.spyOn(console, m).mockImplementation((...a: unknown[]) => {
      logged.push(a);
    });
  }
  render(<OnboardingScreen />);
  // The screen asks once whether a stored identity failed to load; the tests start after it.
  await waitFor(() => expect(called("get_identity")).toHaveLength(1));
  await act(async () => undefined);
  calls.splice(0);
});

afterEach(() => {
  cleanup();
  // Nothing secret was logged or stored, whatever the test did.
  const text = JSON.stringify(logged) + JSON.stringify({ ...localStorage });
  for (const secret of [SEED, PASSWORD, "123456", "tmp-token"]) expect(text).not.toContain(secret);
  delete window.__TARNIK__;
});

describe("step name", () => {
  it.each([
    ["", "Введите никнейм"],
    ["   \t  ", "Введите никнейм"],
  ])("nickname %j gives %j and runs nothing", async (nick, err) => {
    type("Ваш никнейм", nick);
    await click("Начать →");
    expect(errorShown()).toBe(err);
    expect(calls).toEqual([]);
    expect(step()).toBe("name");
  });

  it("caps the nickname at 32 characters, sends it trimmed and shows the new keys", async () => {
    expect(field("Ваш никнейм").maxLength).toBe(32);
    expect(document.activeElement).toBe(field("Ваш никнейм"));
    type("Ваш никнейм", "  Белый медведь  ");
    await act(async () => {
      fireEvent.keyDown(field("Ваш никнейм"), { key: "Enter" });
    });
    expect(called("create_identity")).toEqual([{ cmd: "create_identity", args: { nickname: "Белый медведь" } }]);
    expect(step()).toBe("keys");
    expect(screen.getByTestId("onboarding-public-key").textContent).toBe(NEW_PUB);
    expect(useUiStore.getState().identity).toEqual({ nickname: "Белый медведь", public_key: NEW_PUB, has_identity: true });
    expect(useUiStore.getState().page).toBe("onboarding");
    await waitFor(() => expect(called("export_keys")).toHaveLength(1));
  });

  it("shows the command's error, keeps the field and clears the busy state", async () => {
    handlers.create_identity = () => {
      throw "Не удалось сохранить ключ";
    };
    type("Ваш никнейм", "bear");
    await click("Начать →");
    expect(errorShown()).toBe("Не удалось сохранить ключ");
    expect(field("Ваш никнейм").value).toBe("bear");
    expect(button("Начать →").disabled).toBe(false);
  });

  it("shows the busy text while the identity is made", async () => {
    let release!: () => void;
    handlers.create_identity = (a) =>
      new Promise((r) => (release = () => r({ nickname: a.nickname, public_key: NEW_PUB, has_identity: true })));
    type("Ваш никнейм", "bear");
    await click("Начать →");
    expect(button("Создание...").disabled).toBe(true);
    fireEvent.click(button("Создание..."));
    expect(called("create_identity")).toHaveLength(1);
    await act(async () => release());
    expect(step()).toBe("keys");
  });

  it.each([
    ["Восстановить из ключей", "import"],
    ["Войти через email", "email-login"],
    ["Зарегистрироваться", "email-register"],
  ])("%s leads to %s and clears the error; back returns", async (link, to) => {
    await click("Начать →");
    expect(errorShown()).toBe("Введите никнейм");
    // As a real click does, the press puts the focus on the link first.
    button(link).focus();
    await click(link);
    expect(step()).toBe(to);
    expect(errorShown()).toBeNull();
    expect(document.activeElement?.tagName).toMatch(/^(INPUT|TEXTAREA)$/);
    await click("← Назад");
    expect(step()).toBe("name");
  });
});

describe("step keys", () => {
  beforeEach(async () => {
    type("Ваш никнейм", "bear");
    await click("Начать →");
    await waitFor(() => expect(called("export_keys")).toHaveLength(1));
  });

  it("offers no short ID of its own: that is the settings screen's", () => {
    expect(screen.queryByPlaceholderText("polarbear")).toBeNull();
    expect(screen.queryByRole("button", { name: "Сохранить" })).toBeNull();
    expect(screen.getByText(/Короткий ID можно выбрать позже/)).toBeTruthy();
  });

  it("draws the private key's QR code and drops it when hidden", async () => {
    await click("🔲 QR для переноса на второе устройство");
    const img = (await screen.findByTestId("private-key-qr")) as HTMLImageElement;
    expect(img.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    expect(img.width).toBe(200);
    await click("✕ Скрыть QR");
    expect(screen.queryByTestId("private-key-qr")).toBeNull();
    expect(button("🔲 QR для переноса на второе устройство")).toBeTruthy();
  });

  it("copies the public and private keys", async () => {
    const writes: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (t: string) => void writes.push(t) },
    });
    await click("📋");
    await click("📥 Скопировать приватный ключ");
    expect(writes).toEqual([NEW_PUB, SEED]);
    expect(button("✓ Скопировано в буфер")).toBeTruthy();
  });

  it("Готово ✓ opens the main page", async () => {
    await click("Готово ✓");
    expect(useUiStore.getState().page).toBe("main");
  });
});

describe("step import", () => {
  beforeEach(async () => {
    await click("Восстановить из ключей");
  });

  it("refuses an empty key without a command", async () => {
    fireEvent.change(field("Приватный ключ..."), { target: { value: " \n\t " } });
    await click("Восстановить");
    expect(errorShown()).toBe("Вставьте приватный ключ");
    expect(calls).toEqual([]);
  });

  it("imports the trimmed key under the nickname of its public key", async () => {
    handlers.import_keys = (a) => ({ nickname: a.nickname, public_key: SEED_PUB, has_identity: true });
    const area = field("Приватный ключ...");
    expect(area.getAttribute("autocomplete")).toBe("off");
    expect(area.getAttribute("spellcheck")).toBe("false");
    fireEvent.change(area, { target: { value: `  \n${SEED}\r\n  ` } });
    await click("Восстановить");
    await waitFor(() => expect(useUiStore.getState().page).toBe("main"));
    expect(called("import_keys")).toEqual([
      { cmd: "import_keys", args: { encoded: SEED, nickname: "User_" + SEED_PUB.slice(0, 8) } },
    ]);
    expect(useUiStore.getState().identity?.public_key).toBe(SEED_PUB);
  });

  it("passes a text that is no key on and shows the program's refusal, keeping the text", async () => {
    handlers.import_keys = () => {
      throw "invalid key length";
    };
    fireEvent.change(field("Приватный ключ..."), { target: { value: "not-a-key" } });
    await click("Восстановить");
    await waitFor(() => expect(errorShown()).toBe("Неверный ключ: invalid key length"));
    expect(called("import_keys")[0].args).toEqual({ encoded: "not-a-key", nickname: "User_" });
    expect(field("Приватный ключ...").value).toBe("not-a-key");
    expect(useUiStore.getState().page).toBe("onboarding");
  });

  it("forgets the key text when the step is left", async () => {
    fireEvent.change(field("Приватный ключ..."), { target: { value: SEED } });
    await click("← Назад");
    await click("Восстановить из ключей");
    expect(field("Приватный ключ...").value).toBe("");
  });
});

describe("step email-login", () => {
  beforeEach(async () => {
    await click("Войти через email");
  });

  const submit = async (login: string, password: string) => {
    type("Email или имя пользователя", login);
    type("Пароль", password);
    await act(async () => {
      fireEvent.keyDown(field("Пароль"), { key: "Enter" });
    });
  };

  it.each([
    ["", PASSWORD],
    ["   ", PASSWORD],
    ["bear@example.com", ""],
  ])("login %j with password %j is incomplete", async (login, password) => {
    await submit(login, password);
    expect(errorShown()).toBe("Заполните все поля");
    expect(calls).toEqual([]);
  });

  it.each([
    ["a refusal", () => ({ error: "invalid credentials" })],
    ["an empty reply", () => ({})],
    ["null", () => null],
    ["totp_required false", () => ({ totp_required: false })],
    ["a failure", () => {
      throw "Not connected to server";
    }],
  ])("%s shows the generic error", async (_what, reply: FakeHandler<"server_email_login">) => {
    handlers.server_email_login = reply;
    await submit("bear", PASSWORD);
    expect(errorShown()).toBe("Неверные данные или сервер недоступен");
    expect(step()).toBe("email-login");
    expect(field("Пароль").value).toBe(PASSWORD);
  });

  it("logs in with the trimmed login, remembers only the e-mail, and opens the main page over the device's keys",
    async () => {
      handlers.server_email_login = () => ({ user: { nickname: "bear", public_key: "PK1", email: "bear@example.com" }, token: "tok" });
      handlers.get_identity = () => ({ nickname: "bear", public_key: "PK1", has_identity: true });
      await submit("  bear@example.com ", PASSWORD);
      expect(called("server_email_login")).toEqual([
        { cmd: "server_email_login", args: { emailOrUsername: "bear@example.com", password: PASSWORD } },
      ]);
      expect(useUiStore.getState().page).toBe("main");
      expect(useUiStore.getState().identity).toEqual({
        nickname: "bear", public_key: "PK1", has_identity: true, email: "bear@example.com",
      });
      expect({ ...localStorage }).toEqual({ tarnik_email: "bear@example.com" });
    });

  it.each([
    ["restore", "Восстановить из ключей", "import"],
    ["create", "Создать новые ключи", "name"],
  ])("on a device without keys, a login leads to restoring or creating them (%s)", async (_what, choice, next) => {
    handlers.server_email_login = () => ({ user: { nickname: "bear", public_key: "PK1", email: "bear@example.com" }, token: "tok" });
    await submit("bear@example.com", PASSWORD);
    expect(step()).toBe("no-keys");
    expect(useUiStore.getState().page).toBe("onboarding");
    expect(useUiStore.getState().identity).toBeNull();
    expect(localStorage.getItem("tarnik_email")).toBe("bear@example.com");
    await click(choice);
    expect(step()).toBe(next);
    if (next === "name") expect(field("Ваш никнейм").value).toBe("bear");
  });

  it("writes an empty e-mail when the account has none", async () => {
    handlers.server_email_login = () => ({ user: { nickname: "bear", public_key: "PK1" } });
    await submit("bear", PASSWORD);
    expect(localStorage.getItem("tarnik_email")).toBe("");
  });

  describe("with the second factor", () => {
    beforeEach(async () => {
      handlers.server_email_login = () => ({ totp_required: true, temp_token: "tmp-token" });
      await submit("bear", PASSWORD);
      expect(step()).toBe("totp");
    });

    it("drops letters, keeps the button off until 6 digits, and verifies with the kept token", async () => {
      handlers.server_totp_verify = () => ({ user: { nickname: "bear", public_key: "PK1", email: "b@example.com" } });
      handlers.get_identity = () => ({ nickname: "bear", public_key: "PK1", has_identity: true });
      const codeField = field("000000");
      expect(document.activeElement).toBe(codeField);
      expect(codeField.getAttribute("autocomplete")).toBe("off");
      fireEvent.change(codeField, { target: { value: "12ab3 4-5" } });
      expect(codeField.value).toBe("12345");
      expect(button("Подтвердить").disabled).toBe(true);
      await act(async () => {
        fireEvent.keyDown(codeField, { key: "Enter" });
      });
      expect(errorShown()).toBe("Введите 6-значный код");
      expect(called("server_totp_verify")).toEqual([]);
      fireEvent.change(codeField, { target: { value: "123456789" } });
      expect(codeField.value).toBe("123456");
      expect(button("Подтвердить").disabled).toBe(false);
      await click("Подтвердить");
      expect(called("server_totp_verify")).toEqual([
        { cmd: "server_totp_verify", args: { tempToken: "tmp-token", code: "123456" } },
      ]);
      expect(useUiStore.getState().page).toBe("main");
      expect(useUiStore.getState().identity?.email).toBe("b@example.com");
    });

    it.each([
      ["a reply without a user", () => ({ error: "bad code" })],
      ["a failure", () => {
        throw "Login failed: 401";
      }],
    ])("%s gives Неверный код", async (_what, reply: FakeHandler<"server_totp_verify">) => {
      handlers.server_totp_verify = reply;
      fireEvent.change(field("000000"), { target: { value: "654321" } });
      await click("Подтвердить");
      expect(errorShown()).toBe("Неверный код");
      expect(field("000000").value).toBe("654321");
      expect(button("Подтвердить").disabled).toBe(false);
    });

    it("forgets the password on the way in, and code and token on the way back", async () => {
      fireEvent.change(field("000000"), { target: { value: "111222" } });
      await click("← Назад");
      expect(step()).toBe("email-login");
      expect(field("Пароль").value).toBe("");
      expect(field("Email или имя пользователя").value).toBe("bear");
      // A second round whose reply carries no token must not reuse the first one.
      handlers.server_email_login = () => ({ totp_required: true });
      handlers.server_totp_verify = () => null;
      await submit("bear", PASSWORD);
      expect(field("000000").value).toBe("");
      fireEvent.change(field("000000"), { target: { value: "333444" } });
      await click("Подтвердить");
      expect(called("server_totp_verify").map((c) => c.args.tempToken)).toEqual([""]);
    });
  });
});

describe("step email-register", () => {
  beforeEach(async () => {
    await click("Зарегистрироваться");
  });

  const submit = async (email: string, user: string, password: string) => {
    type("Email", email);
    type("Имя пользователя", user);
    type("Пароль (минимум 8 символов)", password);
    await act(async () => {
      fireEvent.keyDown(field("Пароль (минимум 8 символов)"), { key: "Enter" });
    });
  };

  it.each([
    [" ", "bear", PASSWORD],
    ["b@example.com", "  ", PASSWORD],
    ["b@example.com", "bear", ""],
  ])("%j / %j / %j is incomplete", async (email, user, password) => {
    await submit(email, user, password);
    expect(errorShown()).toBe("Заполните все поля");
    expect(calls).toEqual([]);
  });

  it.each([
    ["its error text", () => ({ error: "Пользователь уже существует" }), "Пользователь уже существует"],
    ["Ошибка регистрации without one", () => ({ ok: false }), "Ошибка регистрации"],
    ["Ошибка регистрации for an empty error", () => ({ error: "" }), "Ошибка регистрации"],
    ["the failure's text", () => {
      throw "Not connected to server";
    }, "Not connected to server"],
  ])("a refusal shows %s", async (_what, reply: Handler, shown) => {
    // Replies of other shapes than the server's, on purpose.
    handlers.server_email_register = unchecked(reply);
    await submit("b@example.com", "bear", PASSWORD);
    expect(errorShown()).toBe(shown);
    expect(step()).toBe("email-register");
    expect(useUiStore.getState().identity).toBeNull();
    expect(localStorage.getItem("tarnik_email")).toBeNull();
  });

  it("shows the failure of create_identity and registers nothing", async () => {
    handlers.create_identity = () => {
      throw "Никнейм не может быть пустым";
    };
    await submit("b@example.com", "bear", PASSWORD);
    expect(errorShown()).toBe("Никнейм не может быть пустым");
    expect(called("server_email_register")).toEqual([]);
  });

  it.each([
    ["a user", { user: { id: "u1" } }],
    ["a token", { token: "tok" }],
  ])("a reply with %s leads to the keys", async (_what, reply) => {
    handlers.server_email_register = () => reply;
    await submit(" b@example.com ", " bear ", PASSWORD);
    expect(called("create_identity")[0].args).toEqual({ nickname: "bear" });
    expect(called("server_email_register")[0].args).toEqual({
      pk: NEW_PUB, email: "b@example.com", username: "bear", password: PASSWORD,
    });
    expect(step()).toBe("keys");
    expect(screen.getByTestId("onboarding-public-key").textContent).toBe(NEW_PUB);
    expect(useUiStore.getState().identity).toEqual({
      nickname: "bear", public_key: NEW_PUB, has_identity: true, email: "b@example.com",
    });
    expect({ ...localStorage }).toEqual({ tarnik_email: "b@example.com" });
    await waitFor(() => expect(called("export_keys")).toHaveLength(1));
  });
});

describe("the secret fields", () => {
  it.each([
    ["Войти через email", "Пароль"],
    ["Зарегистрироваться", "Пароль (минимум 8 символов)"],
    ["Восстановить из ключей", "Приватный ключ..."],
  ])("behind %s, %s keeps autofill and spelling aids away", async (link, placeholder) => {
    await click(link);
    const el = field(placeholder);
    expect(el.getAttribute("autocomplete")).toBe("off");
    expect(el.getAttribute("spellcheck")).toBe("false");
    expect(el.getAttribute("autocorrect")).toBe("off");
    expect(el.getAttribute("autocapitalize")).toBe("off");
    expect(el.closest("form")).toBeNull();
  });
});

describe("a stored identity that failed to load", () => {
  const WHY = "the key store is locked";

  beforeEach(async () => {
    cleanup();
    handlers.get_identity = () => ({ nickname: "", public_key: "", has_identity: false, load_error: WHY });
    render(<OnboardingScreen />);
    await waitFor(() => expect(step()).toBe("load-error"));
    calls.splice(0);
  });

  it("shows its load error and offers no new identity", () => {
    expect(screen.getByTestId("identity-load-error").textContent).toBe(WHY);
    expect(screen.queryByPlaceholderText("Ваш никнейм")).toBeNull();
    expect(screen.queryByRole("button", { name: "Восстановить из ключей" })).toBeNull();
  });

  it("signs out after a confirmation and then lets a new identity be made", async () => {
    handlers.sign_out = () => null;
    await click("🚪 Выйти из аккаунта");
    expect(called("sign_out")).toEqual([]);
    await click("Отмена");
    await click("🚪 Выйти из аккаунта");
    await click("Выйти");
    expect(called("sign_out")).toHaveLength(1);
    expect(step()).toBe("name");
  });

  it("keeps the step and shows the failure when the sign-out fails", async () => {
    handlers.sign_out = () => {
      throw "database is locked";
    };
    await click("🚪 Выйти из аккаунта");
    await click("Выйти");
    expect(step()).toBe("load-error");
    expect(errorShown()).toBe("database is locked");
  });
});
