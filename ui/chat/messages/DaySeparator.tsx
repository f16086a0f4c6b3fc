// The label that opens each day's run of messages ("Сегодня", "Вчера", "5 марта").
export function DaySeparator({ label }: { label: string }) {
  return (
    <div className="date-separator" role="separator" aria-label={label} data-testid="date-separator">
      <span>{label}</span>
    </div>
  );
}
