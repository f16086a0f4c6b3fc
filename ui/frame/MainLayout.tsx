// The main page: the rail, a resizable left column and the content area.
import { Suspense, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useUiStore } from "../store";
import { Sidebar } from "../chat/sidebar/Sidebar";
import { TabBar } from "../chat/TabBar";
import { NavRail, type Section } from "../org/NavRail";
import {
  AddContactDialog, ChannelList, ChannelView, ChatView, CreateChannelDialog, CreateGroupDialog, OrgCalendar,
  OrgChannelView, OrgPeoplePanel, OrgSidebar, StoreScreen, SupportChat,
} from "./lazyViews";
import { clampColumn, COLUMN_DEFAULT, readStoredColumn, storeColumn } from "./rules";
import { WelcomePanel } from "./WelcomePanel";

type OrgView = "channel" | "activity" | "people" | "calendar";
type Prefill = { pk?: string; nick?: string };

const TIP_ORGS = "Перетащите · Двойной клик — сброс";
const TIP_DMS = "Перетащите для изменения ширины · Двойной клик — сброс";

const FILL = <div className="content-loading" />;

export function MainLayout() {
  const [section, setSection] = useState<Section>("dms");
  const [orgView, setOrgView] = useState<OrgView>("channel");
  const [supportVisible, setSupportVisible] = useState(false);
  const [supportUnread, setSupportUnread] = useState(false);
  const [storeView, setStoreView] = useState(false);
  const [prefill, setPrefill] = useState<Prefill | null>(null);
  const [createGroup, setCreateGroup] = useState(false);
  const [createChannel, setCreateChannel] = useState(false);
  const [width, setWidth] = useState(readStoredColumn);
  const [dragging, setDragging] = useState(false);
  const drag = useRef<{ x: number; width: number; last: number } | null>(null);

  const hasChat = useUiStore((s) => s.activeChat !== null);
  const hasChannel = useUiStore((s) => s.activeChannel !== null);
  const setPage = useUiStore((s) => s.setPage);

  // Opening a chat or a channel takes the content area back from the store and support.
  useEffect(() => {
    if (hasChat || hasChannel) {
      setStoreView(false);
      setSupportVisible(false);
    }
  }, [hasChat, hasChannel]);

  // While dragging, the whole window follows the pointer (it may leave the divider).
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      const d = drag.current;
      if (!d) return;
      d.last = clampColumn(d.width + (e.clientX - d.x));
      setWidth(d.last);
    };
    const up = () => {
      const d = drag.current;
      drag.current = null;
      setDragging(false);
      if (d) storeColumn(d.last);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [dragging]);

  const startDrag = (e: ReactMouseEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    drag.current = { x: e.clientX, width, last: width };
    setDragging(true);
  };
  const resetWidth = () => {
    setWidth(COLUMN_DEFAULT);
    storeColumn(COLUMN_DEFAULT);
  };

  // Opening a chat or a channel from the left column leaves the store and support.
  const leaveSideViews = () => {
    setStoreView(false);
    setSupportVisible(false);
  };

  const showSupport = () => {
    setSupportVisible(true);
    setStoreView(false);
    setSupportUnread(false);
  };

  const orgs = section === "orgs";

  return (
    <div className={dragging ? "main-layout main-layout-dragging" : "main-layout"} data-screen="main">
      <NavRail
        activeSection={section}
        supportUnread={supportUnread}
        onSupport={() => {
          setSection("support");
          setSupportVisible(true);
          // The answer is on screen now, whichever entry opened it.
          setSupportUnread(false);
        }}
        onSettings={() => setPage("settings")}
        onDMs={() => setSection("dms")}
        onOrgSelect={() => setSection("orgs")}
      />
      <aside className="main-column" data-testid="main-column" style={{ width }}>
        {orgs ? (
          <Suspense fallback={FILL}>
            <OrgSidebar
              onShowActivity={() => setOrgView("activity")}
              onShowPeople={() => setOrgView("people")}
              onShowCalendar={() => setOrgView("calendar")}
              onChannelSelect={() => setOrgView("channel")}
              showingActivity={orgView === "activity"}
              showingPeople={orgView === "people"}
              showingCalendar={orgView === "calendar"}
            />
          </Suspense>
        ) : (
          <Sidebar
            onAddContact={(p) => setPrefill(p ?? {})}
            onCreateGroup={() => setCreateGroup(true)}
            onOpenSupport={showSupport}
            supportUnread={supportUnread}
            onNavigate={leaveSideViews}
            channels={<ChannelList onCreateChannel={() => setCreateChannel(true)} onNavigate={leaveSideViews} />}
          />
        )}
      </aside>
      <div
        className="main-divider"
        data-testid="column-divider"
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={width}
        title={orgs ? TIP_ORGS : TIP_DMS}
        onMouseDown={startDrag}
        onDoubleClick={resetWidth}
      />
      <main className="main-content">
        {orgs ? (
          <Suspense fallback={FILL}>
            {orgView === "calendar" ? <OrgCalendar /> : orgView === "people" ? <OrgPeoplePanel /> : <OrgChannelView />}
          </Suspense>
        ) : (
          <>
            <Suspense fallback={null}>
              <SupportChat visible={supportVisible} onUnread={() => setSupportUnread(true)} />
            </Suspense>
            {supportVisible ? null : storeView ? (
              <Suspense fallback={FILL}>
                <StoreScreen />
              </Suspense>
            ) : hasChannel && !hasChat ? (
              <Suspense fallback={FILL}>
                <ChannelView />
              </Suspense>
            ) : (
              <div className="chat-area">
                <TabBar />
                {hasChat ? (
                  <Suspense fallback={FILL}>
                    <ChatView onOpenStore={() => setStoreView(true)} />
                  </Suspense>
                ) : (
                  <WelcomePanel onAddContact={() => setPrefill({})} />
                )}
              </div>
            )}
          </>
        )}
      </main>
      {prefill ? (
        <Suspense fallback={null}>
          <AddContactDialog
            prefillPk={prefill.pk ?? ""}
            prefillNick={prefill.nick ?? ""}
            onClose={() => setPrefill(null)}
          />
        </Suspense>
      ) : null}
      {createGroup ? (
        <Suspense fallback={null}>
          <CreateGroupDialog onClose={() => setCreateGroup(false)} />
        </Suspense>
      ) : null}
      {createChannel ? (
        <Suspense fallback={null}>
          <CreateChannelDialog onClose={() => setCreateChannel(false)} />
        </Suspense>
      ) : null}
    </div>
  );
}
