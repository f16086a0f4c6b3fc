import type { ReactNode } from "react";

// A titled block of the contact profile.
export function ProfileSection({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <section className="ct-section" aria-label={title} data-testid={testId}>
      <h3 className="ct-section-title">{title}</h3>
      {children}
    </section>
  );
}
