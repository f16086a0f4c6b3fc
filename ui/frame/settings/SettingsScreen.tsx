// Stands in for the settings page until it is built, so that the tray, the rail and the
// back button can already move between pages.
import { useUiStore } from "../../store";
import { ViewStub } from "../ViewStub";

export function SettingsScreen() {
  const setPage = useUiStore((s) => s.setPage);
  return (
    <div className="page page-settings" data-screen="settings">
      <ViewStub name="settings" title="Настройки">
        <button type="button" className="btn-secondary" onClick={() => setPage("main")}>
          ← Назад
        </button>
      </ViewStub>
    </div>
  );
}
