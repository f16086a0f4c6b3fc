// A chat window of its own (opened from a chat's menu): the one chat, nothing else.
import { Suspense } from "react";
import { useUiStore } from "../store";
import { ChatView } from "./lazyViews";

const LOADING = <div className="detached-loading">Загрузка чата…</div>;

export function DetachedChatWindow() {
  const hasChat = useUiStore((s) => s.activeChat !== null);
  return (
    <div className="detached" data-testid="detached-chat">
      {hasChat ? (
        <Suspense fallback={LOADING}>
          <ChatView />
        </Suspense>
      ) : (
        LOADING
      )}
    </div>
  );
}
