import "../styles/common.css";

interface ToggleSwitchProps {
  checked: boolean;
  onChange: (value: boolean) => void;
  // The track's colour while on (the accent colour when not given).
  color?: string;
  disabled?: boolean;
  label?: string;
  testId?: string;
}

// A 38 × 22 switch whose 18 px knob slides right when on.
export function ToggleSwitch({ checked, onChange, color, disabled, label, testId }: ToggleSwitchProps) {
  return (
    <button type="button" role="switch" aria-checked={checked} aria-label={label} disabled={disabled}
      data-testid={testId}
      className={checked ? "toggle-switch on" : "toggle-switch"}
      style={checked && color ? { background: color } : undefined}
      onClick={() => onChange(!checked)}>
      <span className="toggle-knob" />
    </button>
  );
}
