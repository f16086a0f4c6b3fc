// Three pulsing dots: the peer is typing.
export function TypingDots() {
  return (
    <div className="cv-typing" data-testid="typing-bubble" aria-label="печатает">
      <span className="cv-typing-dot" />
      <span className="cv-typing-dot" />
      <span className="cv-typing-dot" />
    </div>
  );
}
