// Where the room may stand: it is drawn centred on its position, and its position is kept
// so that the whole room stays in the window (its header with "✕" above all). A room larger
// than the window stands in the window's middle on that axis.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

function clampAxis(centre: number, size: number, view: number): number {
  if (size >= view) return view / 2;
  return Math.min(Math.max(centre, size / 2), view - size / 2);
}

export function clampCentre(pos: Point, room: Size, view: Size): Point {
  return { x: clampAxis(pos.x, room.width, view.width), y: clampAxis(pos.y, room.height, view.height) };
}
