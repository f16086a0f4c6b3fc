// The chat header's line icons, drawn in the current text colour (no font glyphs, so they
// look the same everywhere and cost no font lookups).
import type { ReactNode } from "react";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={2}
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const ProfileIcon = () => (
  <Icon><circle cx="12" cy="8" r="4" /><path d="M4 21c0-4 4-6 8-6s8 2 8 6" /></Icon>
);
export const GalleryIcon = () => (
  <Icon><rect x="3" y="4" width="18" height="16" rx="2" /><circle cx="9" cy="10" r="2" /><path d="M21 17l-5-5-9 8" /></Icon>
);
export const PopOutIcon = () => (
  <Icon><path d="M14 4h6v6M20 4l-9 9" /><path d="M18 14v5a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V7a1 1 0 0 1 1-1h5" /></Icon>
);
export const SearchIcon = () => (
  <Icon><circle cx="11" cy="11" r="7" /><path d="M20 20l-4-4" /></Icon>
);
export const ExportIcon = () => (
  <Icon><path d="M12 3v12M7 10l5 5 5-5" /><path d="M5 21h14" /></Icon>
);
export const PhoneIcon = () => (
  <Icon>
    <path d="M5 4h4l2 5-2.5 1.5a11 11 0 0 0 5 5L15 13l5 2v4a2 2 0 0 1-2 2A16 16 0 0 1 3 6a2 2 0 0 1 2-2" />
  </Icon>
);
export const VideoIcon = () => (
  <Icon><rect x="3" y="6" width="13" height="12" rx="2" /><path d="M16 10l5-3v10l-5-3" /></Icon>
);
export const BellIcon = () => (
  <Icon><path d="M6 16V11a6 6 0 0 1 12 0v5l2 2H4z" /><path d="M10 21h4" /></Icon>
);
export const TrashIcon = () => (
  <Icon><path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13" /><path d="M10 11v6M14 11v6" /></Icon>
);
export const LeaveIcon = () => (
  <Icon><path d="M10 4H5v16h5" /><path d="M15 8l4 4-4 4M19 12H9" /></Icon>
);
export const UpIcon = () => (
  <Icon><path d="M6 15l6-6 6 6" /></Icon>
);
export const DownIcon = () => (
  <Icon><path d="M6 9l6 6 6-6" /></Icon>
);
