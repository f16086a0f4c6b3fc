// Placeholder until the workspace half lands.
import type { Slice } from "./index";
import type { WorkspaceActions, WorkspaceState } from "./state";

export const createWorkspaceSlice: Slice<WorkspaceState & WorkspaceActions> = () => {
  throw new Error("workspace half not built yet");
};
