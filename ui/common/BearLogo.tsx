// The polar-bear head drawn wherever the program shows its face: onboarding, the welcome
// panel, the empty contact list, the user search, the settings and the own contact card.
import type { CSSProperties } from "react";

export function BearLogo({ size = 64, style }: { size?: number; style?: CSSProperties }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 100 100"
      style={style}
      role="img"
      aria-label="Тарник"
      xmlns="http://www.w3.org/2000/svg"
    >
      <circle cx={28} cy={28} r={14} fill="#F0F0F0" stroke="#D8D8D8" strokeWidth={1.5} />
      <circle cx={28} cy={28} r={9} fill="#E0E0E0" />
      <circle cx={72} cy={28} r={14} fill="#F0F0F0" stroke="#D8D8D8" strokeWidth={1.5} />
      <circle cx={72} cy={28} r={9} fill="#E0E0E0" />
      <ellipse cx={50} cy={56} rx={32} ry={30} fill="#F8F8F8" stroke="#E0E0E0" strokeWidth={1.5} />
      <ellipse cx={50} cy={67} rx={14} ry={10} fill="#EEEEEE" />
      <ellipse cx={50} cy={62} rx={6} ry={4} fill="#333333" />
      <circle cx={37} cy={52} r={4.5} fill="#222222" />
      <circle cx={38.5} cy={50.5} r={1.5} fill="white" />
      <circle cx={63} cy={52} r={4.5} fill="#222222" />
      <circle cx={64.5} cy={50.5} r={1.5} fill="white" />
      <path d="M 44 68 Q 50 74 56 68" stroke="#888" strokeWidth={1.5} strokeLinecap="round" fill="none" />
    </svg>
  );
}
