// The window's own title bar: the main window has no system frame, so the page draws the
// bar, moves the window when it is dragged, and offers the three window buttons.
import type { MouseEvent } from "react";
import { appWindow } from "../api/core";
import { partLog } from "../common/log";

const log = partLog("window");

const act = (what: string, op: () => Promise<unknown>) => () => {
  op().catch(log.failed(what));
};

const BUTTONS = [
  { key: "minimize", label: "Свернуть", run: act("minimize", appWindow.minimize) },
  { key: "maximize", label: "Развернуть", run: act("maximize", appWindow.toggleMaximize) },
  { key: "close", label: "Закрыть", run: act("close", appWindow.close) },
] as const;

export function TitleBar({ title = "Тарник" }: { title?: string }) {
  const onBarDown = (e: MouseEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    if ((e.target as Element).closest("button")) return;
    act("start dragging", appWindow.startDragging)();
  };
  return (
    <div className="titlebar" data-testid="titlebar" onMouseDown={onBarDown}>
      <span className="titlebar-title">{title}</span>
      <div className="titlebar-buttons">
        {BUTTONS.map((b) => (
          <button
            key={b.key}
            type="button"
            className={`titlebar-btn titlebar-${b.key}`}
            title={b.label}
            aria-label={b.label}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={(e) => {
              e.stopPropagation();
              b.run();
            }}
          />
        ))}
      </div>
    </div>
  );
}
