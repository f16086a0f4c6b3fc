// "Интерфейс": theme, skin, sounds, contrast and zoom. Each shows the moment it is chosen;
// theme, skin and sounds are stored by "Сохранить", contrast and zoom at once on this device.
import { ToggleSwitch } from "../../common/ToggleSwitch";
import { Block } from "./parts";
import type { SettingsForm } from "./record";
import { SKINS, THEMES, ZOOMS, type Skin } from "./rules";

interface InterfaceBlockProps {
  form: SettingsForm;
  update: (patch: Partial<SettingsForm>) => void;
  zoom: number;
  onZoom: (percent: number) => void;
  contrast: boolean;
  onContrast: (high: boolean) => void;
}

function SkinTile({ skin, chosen, onChoose }: { skin: Skin; chosen: boolean; onChoose: () => void }) {
  return (
    <button type="button" className={chosen ? "settings-skin on" : "settings-skin"} aria-pressed={chosen}
      data-skin={skin.id} onClick={onChoose}>
      <span className="settings-skin-mini" style={{ background: skin.bg, borderColor: skin.accent }} aria-hidden="true">
        <span className="settings-skin-side" style={{ background: skin.sidebar }} />
        <span className="settings-skin-bars">
          <span className="settings-skin-bubble" style={{ background: skin.bubble }} />
          <span className="settings-skin-accent" style={{ background: skin.accent }} />
        </span>
      </span>
      <span className="settings-skin-label">{skin.label}</span>
    </button>
  );
}

export function InterfaceBlock({ form, update, zoom, onZoom, contrast, onContrast }: InterfaceBlockProps) {
  return (
    <Block title="Интерфейс" testId="settings-interface">
      <span className="settings-label">Тема</span>
      <div className="settings-choices" role="group" aria-label="Тема">
        {THEMES.map((t) => (
          <button key={t.id} type="button" aria-pressed={form.theme === t.id}
            className={form.theme === t.id ? "settings-choice on" : "settings-choice"}
            onClick={() => update({ theme: t.id })}>
            {t.label}
          </button>
        ))}
      </div>

      <span className="settings-label">Скин</span>
      <div className="settings-skins" role="group" aria-label="Скин">
        {SKINS.map((s) => (
          <SkinTile key={s.id} skin={s} chosen={form.skin === s.id} onChoose={() => update({ skin: s.id })} />
        ))}
      </div>

      <div className="settings-switch-row">
        <span>Звуки уведомлений</span>
        <ToggleSwitch checked={form.notifySounds} label="Звуки уведомлений"
          onChange={(v) => update({ notifySounds: v })} />
      </div>
      <div className="settings-switch-row">
        <span>Высокий контраст</span>
        <ToggleSwitch checked={contrast} label="Высокий контраст" onChange={onContrast} />
      </div>

      <span className="settings-label">Масштаб интерфейса</span>
      <div className="settings-choices" role="group" aria-label="Масштаб интерфейса">
        {ZOOMS.map((z) => (
          <button key={z} type="button" aria-pressed={zoom === z}
            className={zoom === z ? "settings-choice on" : "settings-choice"} onClick={() => onZoom(z)}>
            {z}%
          </button>
        ))}
      </div>
    </Block>
  );
}
