// Placeholder until the messaging half lands.
import type { Slice } from "./index";
import type { MessagingActions, MessagingState } from "./state";

export const createMessagingSlice: Slice<MessagingState & MessagingActions> = () => {
  throw new Error("messaging half not built yet");
};
