// The frame for views that are still to be built: a labelled panel that says so plainly,
// with just enough inside for the frame's routing to be used and tested.
import type { ReactNode } from "react";
import { Modal } from "../common/Modal";

export const NOT_BUILT = "Раздел в разработке";

export function ViewStub({ name, title, className, children }: {
  name: string;
  title: string;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section className={`view-stub ${className ?? ""}`} data-testid={`stub-${name}`} aria-label={title}>
      <h2 className="view-stub-title">{title}</h2>
      <p className="view-stub-note">{NOT_BUILT}</p>
      {children}
    </section>
  );
}

// A stub that stands in for a dialog, on the shared modal layer (it closes on a click
// outside and on "tarnik:escape").
export function DialogStub({ name, title, onClose, children }: {
  name: string;
  title: string;
  onClose: () => void;
  children?: ReactNode;
}) {
  return (
    <Modal onClose={onClose} label={title}>
      <ViewStub name={name} title={title} className="view-stub-dialog">
        {children}
        <button type="button" className="btn-secondary" onClick={onClose}>
          Закрыть
        </button>
      </ViewStub>
    </Modal>
  );
}
