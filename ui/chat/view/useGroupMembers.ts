// A group's members, fetched again on every chat change (none for a direct chat).
import { useEffect, useState } from "react";
import { partLog } from "../../common/log";
import { useUiStore } from "../../store";
import type { DbChat, GroupMember } from "../../store/records";

export function useGroupMembers(chat: DbChat): GroupMember[] {
  const [members, setMembers] = useState<GroupMember[]>([]);
  useEffect(() => {
    setMembers([]);
    if (chat.chat_type !== "group" || !chat.group_id) return;
    let current = true;
    useUiStore.getState().getGroupMembers(chat.group_id)
      .then((list) => {
        if (current) setMembers(list);
      })
      .catch(partLog("chat").failed("group members"));
    return () => {
      current = false;
    };
  }, [chat.id, chat.chat_type, chat.group_id]);
  return members;
}
