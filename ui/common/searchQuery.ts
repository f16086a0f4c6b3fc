// The one rule for the length of a search: every search box of the page (the global search,
// the contact list's message search and filter, the user search, the store's message search)
// searches once the query, without its surrounding blanks, holds MIN_SEARCH_CHARS characters.
// Characters, not UTF-16 units: one emoji or one letter outside the basic plane is one.
export const MIN_SEARCH_CHARS = 2;

export function searchChars(query: string): number {
  return [...query.trim()].length;
}

export function isSearchable(query: string): boolean {
  return searchChars(query) >= MIN_SEARCH_CHARS;
}
