// The frame loads the dialog from here; it lives with the other contact views.
export { CreateGroupDialog } from "./contacts/CreateGroupDialog";
