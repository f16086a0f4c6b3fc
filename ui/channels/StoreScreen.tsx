// Stands in for the sticker and gift store until it is built.
import { ViewStub } from "../frame/ViewStub";

export function StoreScreen() {
  return <ViewStub name="store" title="Магазин" className="view-stub-fill" />;
}
