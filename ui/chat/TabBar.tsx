// Stands in for the chat tabs until they are built: the open tabs as plain buttons.
import { useUiStore } from "../store";

export function TabBar() {
  const tabs = useUiStore((s) => s.openTabs);
  const activeTabId = useUiStore((s) => s.activeTabId);
  const switchTab = useUiStore((s) => s.switchTab);
  if (tabs.length < 2) return null;
  return (
    <nav className="stub-tabs" data-testid="stub-tabbar" aria-label="Вкладки">
      {tabs.map((t) => (
        <button key={t.id} type="button" aria-current={t.id === activeTabId ? "true" : undefined} onClick={() => switchTab(t.id)}>
          {`#${t.id}`}
        </button>
      ))}
    </nav>
  );
}
