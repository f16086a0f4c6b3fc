// The delivery state of an own message: one check mark when sent, two when delivered or read.
const STATES = {
  read: "Прочитано",
  delivered: "Доставлено",
  sent: "Отправлено",
} as const;

export function tickState(status: string): keyof typeof STATES {
  return status === "read" || status === "delivered" ? status : "sent";
}

export function DeliveryTicks({ status }: { status: string }) {
  const state = tickState(status);
  const double = state !== "sent";
  return (
    <span className={`bubble-tick ${state}`} title={STATES[state]} data-testid="delivery-ticks" data-state={state}>
      <svg width="16" height="11" viewBox="0 0 16 11" aria-hidden="true" focusable="false">
        <path d={double ? "M1 5.5 4.5 9 11 2M7.5 8 8.5 9 15 2" : "M3 5.5 6.5 9 13 2"} fill="none" stroke="currentColor"
          strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
      </svg>
    </span>
  );
}
