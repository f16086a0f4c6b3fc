// What a poll shows wherever it is drawn: a chat's poll card, an organisation channel's poll.

// The footer's count: "голос" for one, "голоса" for none and for two to four, "голосов" from
// five on (as the count is shown, without the usual rule for 21, 22…).
export function votesLabel(total: number): string {
  const word = total === 1 ? "голос" : total === 0 || (total >= 2 && total <= 4) ? "голоса" : "голосов";
  return `${total} ${word}`;
}
