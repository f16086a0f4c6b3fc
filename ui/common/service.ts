// The program's own web service, as the page names it to the user.

// Where a user who cannot update in place downloads the program by hand; its host is also
// the name of the service the store lives on.
export const DOWNLOAD_PAGE_URL = "https://tarnik.app/download";
