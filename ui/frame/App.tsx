// The root of every window: the title bar, the page (or the one chat of a chat window), the
// overlays, and everything that belongs to the window as a whole: start-up loads, the
// program's events, auto-away, updates, the unread count in the title and the tray hooks.
import "../styles/frame.css";
import { Suspense, useEffect, useState } from "react";
import { invoke } from "../api/core";
import { partLog } from "../common/log";
import { callBusy, callKey, watchOtherWindows } from "../chat/call/busy";
import { endOutgoingCall, outgoingCall, useOutgoingCall } from "../chat/call/outgoing";
import { useUiStore } from "../store";
import type { MyStatus, Page } from "../store/records";
import { DetachedChatWindow } from "./DetachedChatWindow";
import { reportActivity, wasAutoAway, watchIdle } from "./idle";
import { CallWindow, GlobalSearch, prefetchSettings, SettingsScreen, ShortcutHelp } from "./lazyViews";
import { MainLayout } from "./MainLayout";
import { subscribeNativeEvents, type IncomingCall } from "./nativeEvents";
import { OnboardingScreen } from "./onboarding/OnboardingScreen";
import { chatIdFromQuery, isPageName, isStatusName, unreadTotal, windowTitle } from "./rules";
import { startTheme } from "./theme";
import { TitleBar } from "./TitleBar";
import { ToastStack } from "./ToastStack";
import { UpdateDialog } from "./UpdateDialog";
import { useGlobalShortcuts } from "./useGlobalShortcuts";
import { useUpdates } from "./useUpdates";

// A window opened for one chat carries its id in the address ("index.html?chat=12").
export const detachedChatId: number | null = chatIdFromQuery(window.location.search);

const LIST_REFRESH_MS = 30_000;

declare global {
  interface Window {
    __trayNavigate?: (page: unknown) => void;
    __trayStatus?: (status: unknown) => void;
  }
}

// The status the user chose is the one stored; the page starts at "online" until it is read.
// An "away" that only the idle rule had set gives way to "online" again (and is stored so).
function restoreStatus(): void {
  const before = useUiStore.getState().myStatus;
  invoke<{ status?: unknown } | null>("get_settings")
    .then((settings) => {
      const stored = settings?.status;
      const s = useUiStore.getState();
      // A status set meanwhile (the tray, a click) is newer than the stored one.
      if (!isStatusName(stored) || s.myStatus !== before) return;
      if (stored === "away" && wasAutoAway()) s.setMyStatus("online");
      else if (stored !== s.myStatus) s.showMyStatus(stored);
    })
    .catch(log.failed("status"));
}

const log = partLog("start");

export function App() {
  const page = useUiStore((s) => s.page);
  const unread = useUiStore((s) => unreadTotal(s.chats));
  const [incomingCall, setIncomingCall] = useState<IncomingCall | null>(null);
  const updates = useUpdates();
  const detached = detachedChatId !== null;
  const [shortcutHelp, setShortcutHelp] = useState(false);
  const [globalSearch, setGlobalSearch] = useState(false);
  const onMain = !detached && page === "main";
  const outgoing = useOutgoingCall();
  const outgoingWindow = outgoing ? (
    <Suspense fallback={null}>
      <CallWindow key={callKey(outgoing)} toPk={outgoing.toPk} toName={outgoing.toName} callType={outgoing.callType}
        onEnd={() => endOutgoingCall(outgoing)} />
    </Suspense>
  ) : null;

  // The search and the tab keys act on the main page only: elsewhere there are no chats to
  // show them in. A chat window keeps Escape and the events its views may listen to.
  useGlobalShortcuts({
    openSearch: onMain ? () => setGlobalSearch(true) : undefined,
    toggleHelp: detached ? undefined : () => setShortcutHelp((v) => !v),
    closeHelp: () => setShortcutHelp(false),
    tabs: onMain,
  });
  useEffect(() => {
    if (!onMain) setGlobalSearch(false);
  }, [onMain]);

  // Once per window: theme, auto-away, tray hooks, identity, the program's events, and no
  // browser context menu.
  useEffect(() => {
    const stopTheme = startTheme();
    watchOtherWindows();
    const stopIdle = detachedChatId !== null
      ? reportActivity()
      : watchIdle(
        () => useUiStore.getState().myStatus,
        (s: MyStatus) => useUiStore.getState().setMyStatus(s),
        (fn) => useUiStore.subscribe((s, prev) => {
          if (s.myStatus !== prev.myStatus) fn();
        }),
      );
    if (detachedChatId === null) restoreStatus();

    // The tray calls these by evaluating a script in the window; only known names pass.
    window.__trayNavigate = (p: unknown) => {
      if (isPageName(p)) useUiStore.getState().setPage(p as Page);
    };
    // The tray calls this hook and also sends "tray-status-change": one change, stored once.
    window.__trayStatus = (s: unknown) => {
      if (isStatusName(s) && useUiStore.getState().myStatus !== s) useUiStore.getState().setMyStatus(s);
    };

    useUiStore.getState().loadIdentity().catch(log.failed("identity"));

    // An invitation while another call rings or runs does not replace that call: the caller
    // hears "busy" at once, and this user sees nothing of it.
    const unlisten = subscribeNativeEvents({
      store: useUiStore,
      detached: detachedChatId !== null,
      onIncomingCall: (call) => {
        if (callBusy() || outgoingCall() !== null) {
          invoke("send_call_hangup", { toPk: call.fromPk, reason: "busy" }).catch(log.failed("busy answer"));
          return false;
        }
        setIncomingCall(call);
        return true;
      },
    });

    const noMenu = (e: Event) => e.preventDefault();
    document.addEventListener("contextmenu", noMenu);

    return () => {
      document.removeEventListener("contextmenu", noMenu);
      unlisten();
      delete window.__trayNavigate;
      delete window.__trayStatus;
      stopIdle();
      stopTheme();
    };
  }, []);

  // A chat window loads the lists, then opens its chat when it is among them.
  useEffect(() => {
    if (detachedChatId === null) return;
    let alive = true;
    (async () => {
      await useUiStore.getState().loadContacts();
      await useUiStore.getState().loadChats();
      if (!alive) return;
      const s = useUiStore.getState();
      const chat = s.chats.find((c) => c.id === detachedChatId);
      if (chat) {
        s.setActiveChat(chat);
        s.openTab(chat);
      }
    })().catch(log.failed("chat window"));
    return () => {
      alive = false;
    };
  }, []);

  // The main page keeps its lists fresh while it is shown.
  useEffect(() => {
    if (detached || page !== "main") return;
    const refresh = () => {
      const s = useUiStore.getState();
      s.loadContacts().catch(log.failed("contacts"));
      s.loadChats().catch(log.failed("chats"));
    };
    refresh();
    useUiStore.getState().loadContactRequests().catch(log.failed("requests"));
    invoke<{ connected?: unknown } | null>("server_status")
      .then((st) => {
        if (st?.connected === true) {
          useUiStore.getState().setServerConnected(true);
          // The link came up before this page did: its "server-connected" went unheard.
          void useUiStore.getState().loadMyStickers();
        }
      })
      .catch(log.failed("server status"));
    const timer = window.setInterval(refresh, LIST_REFRESH_MS);
    const stopPrefetch = prefetchSettings();
    return () => {
      window.clearInterval(timer);
      stopPrefetch();
    };
  }, [page, detached]);

  useEffect(() => {
    document.title = windowTitle(unread);
  }, [unread]);

  if (detached) {
    return (
      <div className="app">
        <TitleBar title="Тарник — чат" />
        <div className="app-body">
          <DetachedChatWindow />
        </div>
        {outgoingWindow}
        <ToastStack />
      </div>
    );
  }

  return (
    <div className="app">
      <TitleBar />
      <div className="app-body">
        {page === "main" ? (
          <MainLayout />
        ) : page === "settings" ? (
          <Suspense fallback={null}>
            <SettingsScreen />
          </Suspense>
        ) : (
          <OnboardingScreen />
        )}
      </div>
      {incomingCall ? (
        <Suspense fallback={null}>
          <CallWindow key={callKey(incomingCall)} incomingCall={incomingCall} onEnd={() => setIncomingCall(null)} />
        </Suspense>
      ) : null}
      {outgoingWindow}
      {updates.known && updates.update ? (
        <UpdateDialog
          update={updates.update}
          installing={updates.installing}
          percent={updates.percent}
          onInstall={updates.install}
          onLater={updates.later}
        />
      ) : null}
      {shortcutHelp ? (
        <Suspense fallback={null}>
          <ShortcutHelp onClose={() => setShortcutHelp(false)} />
        </Suspense>
      ) : null}
      {globalSearch && onMain ? (
        <Suspense fallback={null}>
          <GlobalSearch onClose={() => setGlobalSearch(false)} />
        </Suspense>
      ) : null}
      <ToastStack />
    </div>
  );
}
