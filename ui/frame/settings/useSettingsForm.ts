// The settings form: loaded from the program when the screen opens, stored whole by
// "Сохранить". Theme and skin show at once when chosen; when the screen goes without a
// save, the stored ones come back, so the page never shows a look the settings do not hold.
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText, invoke } from "../../api/core";
import { COPIED_MS } from "../../common/CopyButton";
import { useUiStore } from "../../store";
import { forgetSoundSetting } from "../../chat/sounds";
import { applySkin, applyTheme, rememberScheme } from "../theme";
import { formFromRecord, initialForm, profileUpdate, recordFromForm, type SettingsForm } from "./record";
import { nicknameError, shortIdError } from "./rules";

// Texts of a profile update that never reached the server, as opposed to its refusal.
const OFFLINE = ["Not connected to server", "Not authenticated"];
const isOffline = (text: string) => OFFLINE.some((t) => text.startsWith(t));

export const PROFILE_REFUSED = "Сохранено на этом устройстве, но сервер не принял профиль: ";

// The record must be in hand before anything is saved: a save is always the whole record,
// so one sent before the load (or after it failed) would overwrite every stored setting with
// the form's defaults, the nickname among them.
export type LoadState = "loading" | "loaded" | "failed";

export interface SettingsFormApi {
  form: SettingsForm;
  update: (patch: Partial<SettingsForm>) => void;
  loadState: LoadState;
  loadError: string;
  shortIdError: string;
  nicknameError: string;
  // The server's refusal of the public profile after a local save, or "".
  profileError: string;
  saving: boolean;
  saved: boolean;
  save: () => Promise<void>;
}

export function useSettingsForm(): SettingsFormApi {
  const [form, setForm] = useState<SettingsForm>(() => initialForm(useUiStore.getState().myAvatar));
  const [idError, setIdError] = useState("");
  const [nameError, setNameError] = useState("");
  const [profileError, setProfileError] = useState("");
  const [loadState, setLoadState] = useState<LoadState>("loading");
  const [loadError, setLoadError] = useState("");
  const loadedRef = useRef(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);

  // The look the settings hold, for putting it back when the screen goes unsaved.
  const stored = useRef<{ theme: string; skin: string } | null>(null);
  const shown = useRef({ theme: form.theme as string, skin: form.skin });
  shown.current = { theme: form.theme, skin: form.skin };
  const alive = useRef(true);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    alive.current = true;
    invoke<unknown>("get_settings")
      .then((raw) => {
        if (!alive.current) return;
        const loaded = formFromRecord(raw, useUiStore.getState().myAvatar);
        stored.current = { theme: loaded.theme, skin: loaded.skin };
        setForm(loaded);
        setIdError(shortIdError(loaded.customId));
        loadedRef.current = true;
        setLoadState("loaded");
      })
      .catch((e: unknown) => {
        console.warn("[settings] get_settings error:", errorText(e));
        if (!alive.current) return;
        setLoadError(errorText(e));
        setLoadState("failed");
      });
    return () => {
      alive.current = false;
      if (savedTimer.current !== null) clearTimeout(savedTimer.current);
      const s = stored.current;
      if (s && (s.theme !== shown.current.theme || s.skin !== shown.current.skin)) {
        applyTheme(s.theme);
        applySkin(s.skin);
      }
    };
  }, []);

  const update = useCallback((patch: Partial<SettingsForm>) => {
    if (patch.customId !== undefined) setIdError(shortIdError(patch.customId));
    if (patch.nickname !== undefined) setNameError("");
    if (patch.theme !== undefined) applyTheme(patch.theme);
    if (patch.skin !== undefined) applySkin(patch.skin);
    setForm((f) => ({ ...f, ...patch }));
  }, []);

  const formRef = useRef(form);
  formRef.current = form;
  const savingRef = useRef(false);

  const save = useCallback(async () => {
    if (savingRef.current || !loadedRef.current) return;
    const f = formRef.current;
    const error = shortIdError(f.customId);
    setIdError(error);
    const badName = nicknameError(f.nickname);
    setNameError(badName);
    if (error || badName) return;
    const { identity, myStatus } = useUiStore.getState();
    savingRef.current = true;
    setSaving(true);
    setProfileError("");
    try {
      await invoke("save_settings", { settings: recordFromForm(f, identity?.public_key ?? "", myStatus) });
    } catch (e) {
      console.warn("save_settings error:", errorText(e));
      return;
    } finally {
      savingRef.current = false;
      if (alive.current) setSaving(false);
    }
    const store = useUiStore.getState();
    store.setMyAvatar(f.avatar === "" ? null : f.avatar);
    if (store.identity) store.setIdentity({ ...store.identity, nickname: f.nickname });
    forgetSoundSetting();
    rememberScheme(applyTheme(f.theme));
    applySkin(f.skin);
    stored.current = { theme: f.theme, skin: f.skin };
    // The public profile follows. Without a server link it simply waits for the next save;
    // a server that refuses it (a short ID someone else holds) is said, not shown as saved.
    let refused = "";
    try {
      await invoke("server_update_profile", profileUpdate(f));
    } catch (e) {
      const text = errorText(e);
      console.warn("[settings] server_update_profile error:", text);
      if (!isOffline(text)) refused = text;
    }
    if (!alive.current) return;
    setProfileError(refused === "" ? "" : PROFILE_REFUSED + refused);
    if (refused !== "") return;
    setSaved(true);
    if (savedTimer.current !== null) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => {
      savedTimer.current = null;
      setSaved(false);
    }, COPIED_MS);
  }, []);

  return { form, update, loadState, loadError, shortIdError: idError, nicknameError: nameError, profileError, saving, saved, save };
}
