// Placeholder root until the frame lands.
export function App() {
  return <div data-testid="titlebar">Тарник</div>;
}
