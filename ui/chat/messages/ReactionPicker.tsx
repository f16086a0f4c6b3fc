// The panel of reactions a bubble's smiley opens: the quick six, then the composer's set.
import { QUICK_REACTIONS } from "../../common/conversation/reactions";
import { EMOJI_SET } from "../composer/rules";

interface ReactionPickerProps {
  // Own messages put the panel at the right edge of the window, others at the left.
  isOwn: boolean;
  onPick: (emoji: string) => void;
}

export function ReactionPicker({ isOwn, onPick }: ReactionPickerProps) {
  const button = (e: string, i: number) => (
    <button key={`${i}-${e}`} type="button" className="reaction-choice" onClick={() => onPick(e)}>{e}</button>
  );
  return (
    // Clicks inside stay inside: the chat view closes the picker on any click that reaches
    // the window.
    <div className={`reaction-picker ${isOwn ? "own" : "other"}`} role="dialog" aria-label="Реакция"
      data-testid="reaction-picker" onClick={(e) => e.stopPropagation()}>
      <div className="reaction-picker-row">{QUICK_REACTIONS.map(button)}</div>
      <hr className="reaction-picker-divider" />
      <div className="reaction-picker-grid">{EMOJI_SET.map(button)}</div>
    </div>
  );
}
