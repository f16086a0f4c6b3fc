import { barShapes } from "./rules";

const EMPTY_PX = 2;

// Seven days of messages as bars, today on the right. A day without messages keeps a thin
// faint stub, so that the week still reads as seven days.
export function ActivityBars({ counts }: { counts: number[] }) {
  const bars = barShapes(counts);
  const last = bars.length - 1;
  return (
    <div className="ct-bars" data-testid="activity-bars">
      {bars.map((b, i) => (
        <div key={i} className="ct-bar-cell" title={`${counts[i]} сообщ.`} data-count={counts[i]}>
          <div className="ct-bar-track">
            <div className={b.active ? "ct-bar ct-bar-active" : "ct-bar"}
              style={{ height: b.active ? b.height : EMPTY_PX, opacity: b.opacity }} />
          </div>
          <span className="ct-bar-label">{i === last ? "сег" : ""}</span>
        </div>
      ))}
    </div>
  );
}
