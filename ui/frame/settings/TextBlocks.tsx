// The blocks of plain fields: the short ID, the automatic replies and the privacy lists.
import { ToggleSwitch } from "../../common/ToggleSwitch";
import { Block, ErrorText, Labelled, PLAIN_FIELD } from "./parts";
import type { SettingsForm } from "./record";
import { SHORT_ID_MAX } from "./rules";

type Update = (patch: Partial<SettingsForm>) => void;

export function ShortIdBlock({ customId, error, update }: { customId: string; error: string; update: Update }) {
  return (
    <Block title="Ваш короткий ID" testId="settings-short-id">
      <input className="settings-input" value={customId} maxLength={SHORT_ID_MAX} aria-label="Ваш короткий ID"
        placeholder="3–10 симв., a-z 0-9 _" aria-invalid={error !== ""} {...PLAIN_FIELD}
        onChange={(e) => update({ customId: e.target.value })} />
      <ErrorText text={error} testId="settings-short-id-error" />
    </Block>
  );
}

function Area({ label, value, placeholder, onChange }: {
  label: string;
  value: string;
  placeholder?: string;
  onChange: (v: string) => void;
}) {
  return (
    <Labelled label={label}>
      {(id) => (
        <textarea id={id} className="settings-textarea" value={value} placeholder={placeholder} rows={3}
          onChange={(e) => onChange(e.target.value)} />
      )}
    </Labelled>
  );
}

export function MessagesBlock({ form, update }: { form: SettingsForm; update: Update }) {
  return (
    <Block title="Сообщения" testId="settings-messages">
      <div className="settings-switch-row">
        <span>История сообщений</span>
        <ToggleSwitch checked={form.historyEnabled} label="История сообщений"
          onChange={(v) => update({ historyEnabled: v })} />
      </div>
      <Area label="Автоответчик (общий)" value={form.autoResponse}
        placeholder="Текст автоответа (если вы Away / DND)" onChange={(v) => update({ autoResponse: v })} />
      <Area label="Автоответ при статусе «Отошёл»" value={form.awayMessage}
        placeholder="Я отошёл — отвечу позже." onChange={(v) => update({ awayMessage: v })} />
      <Area label="Автоответ при статусе «Не беспокоить»" value={form.dndMessage}
        placeholder="Не беспокоить — отвечу позже." onChange={(v) => update({ dndMessage: v })} />
    </Block>
  );
}

function KeyList({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <Labelled label={label}>
      {(id) => (
        <textarea id={id} className="settings-textarea settings-keys" value={value} rows={3} {...PLAIN_FIELD}
          onChange={(e) => onChange(e.target.value)} />
      )}
    </Labelled>
  );
}

export function PrivacyBlock({ form, update }: { form: SettingsForm; update: Update }) {
  return (
    <Block title="Приватность" testId="settings-privacy">
      <KeyList label="Белый список (по одному ключу на строку)" value={form.allowList}
        onChange={(v) => update({ allowList: v })} />
      <KeyList label="Чёрный список" value={form.denyList} onChange={(v) => update({ denyList: v })} />
      <KeyList label="Невидимка для (ключи)" value={form.invisibleList}
        onChange={(v) => update({ invisibleList: v })} />
      <KeyList label="Игнор-лист" value={form.ignoreList} onChange={(v) => update({ ignoreList: v })} />
    </Block>
  );
}
