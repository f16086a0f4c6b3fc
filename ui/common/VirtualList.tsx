// A list of fixed-height rows that draws only the rows in view (plus a margin), so lists of
// thousands of contacts or chats cost the same as a screenful.
import "../styles/common.css";
import { useLayoutEffect, useRef, useState, type ReactNode } from "react";

export interface VirtualListProps<T> {
  items: readonly T[];
  rowHeight: number;
  itemKey: (item: T, index: number) => string | number;
  renderRow: (item: T, index: number) => ReactNode;
  ariaLabel?: string;
  className?: string;
  // Rows drawn beyond each edge of the view.
  overscan?: number;
}

// Before the first measurement (or where layout reports nothing, as in unit tests) the view is
// taken to be this tall.
const FALLBACK_VIEW_PX = 900;

export function visibleRange(scrollTop: number, viewHeight: number, rowHeight: number, count: number,
  overscan: number): [number, number] {
  if (count === 0 || rowHeight <= 0) return [0, 0];
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - overscan);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + overscan);
  return [Math.min(first, last), last];
}

export function VirtualList<T>({ items, rowHeight, itemKey, renderRow, ariaLabel, className, overscan = 8 }:
  VirtualListProps<T>) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(FALLBACK_VIEW_PX);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewHeight(el.clientHeight > 0 ? el.clientHeight : FALLBACK_VIEW_PX);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const [first, last] = visibleRange(scrollTop, viewHeight, rowHeight, items.length, overscan);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    rows.push(
      <li key={itemKey(items[i], i)} className="virtual-row" style={{ top: i * rowHeight, height: rowHeight }}>
        {renderRow(items[i], i)}
      </li>,
    );
  }

  return (
    <div ref={box} className={`virtual-list ${className ?? ""}`}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}>
      <ul aria-label={ariaLabel} className="virtual-rows" style={{ height: items.length * rowHeight }}>
        {rows}
      </ul>
    </div>
  );
}
