// "Статус": the own status changes the moment a button is clicked; its text is stored by
// "Сохранить".
import { useUiStore } from "../../store";
import { Block, Labelled } from "./parts";
import type { SettingsForm } from "./record";
import { STATUSES } from "./rules";

interface StatusBlockProps {
  statusText: string;
  update: (patch: Partial<SettingsForm>) => void;
}

export function StatusBlock({ statusText, update }: StatusBlockProps) {
  const myStatus = useUiStore((s) => s.myStatus);
  const setMyStatus = useUiStore((s) => s.setMyStatus);
  return (
    <Block title="Статус" testId="settings-status">
      <div className="settings-choices" role="group" aria-label="Статус">
        {STATUSES.map((s) => (
          <button key={s.id} type="button" aria-pressed={myStatus === s.id}
            className={myStatus === s.id ? "settings-choice on" : "settings-choice"}
            onClick={() => setMyStatus(s.id)}>
            <span className={`status-dot ${s.id}`} aria-hidden="true" />
            {s.label}
          </button>
        ))}
      </div>
      <Labelled label="Текст статуса">
        {(id) => (
          <input id={id} className="settings-input" value={statusText} placeholder="Например: Работаю над проектом"
            onChange={(e) => update({ statusText: e.target.value })} />
        )}
      </Labelled>
    </Block>
  );
}
