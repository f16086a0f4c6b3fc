// The window's update state: the check at start and every two minutes while nothing is
// known, the dialog's flags and the installation.
import { useCallback, useEffect, useRef, useState } from "react";
import type { UpdateInfo } from "../api/core";
import { onEvent } from "../api/events";
import { useUiStore } from "../store";
import {
  announceUpdate, checkForUpdate, dismissUpdate, installUpdate, UPDATE_RECHECK_MS,
} from "./updates";

export interface UpdateState {
  update: UpdateInfo | null;
  known: boolean;
  installing: boolean;
  percent: number | null;
  install(): void;
  later(): void;
}

export function useUpdates(): UpdateState {
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [known, setKnown] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState<number | null>(null);
  // Read after every await: a check that answers late must not offer an update twice.
  const knownRef = useRef(false);
  const installingRef = useRef(false);
  const updateRef = useRef<UpdateInfo | null>(null);
  const mounted = useRef(true);

  const runCheck = useCallback(async () => {
    if (knownRef.current) return;
    const found = await checkForUpdate();
    if (!found || knownRef.current || !mounted.current) return;
    knownRef.current = true;
    updateRef.current = found;
    setUpdate(found);
    setKnown(true);
    announceUpdate(found);
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Re-armed whenever the flag changes: putting an update off starts a fresh check at once
  // (which skips the version put off) and the two-minute rhythm again.
  useEffect(() => {
    if (known) return;
    void runCheck();
    const timer = window.setInterval(() => void runCheck(), UPDATE_RECHECK_MS);
    return () => window.clearInterval(timer);
  }, [known, runCheck]);

  // The tray learnt of an update (the badge was set, here or in another window).
  useEffect(() => onEvent("update-available-tray", () => void runCheck()), [runCheck]);

  const install = useCallback(() => {
    if (!knownRef.current || installingRef.current) return;
    installingRef.current = true;
    setInstalling(true);
    setPercent(0);
    void installUpdate(
      (p) => {
        if (mounted.current) setPercent(p.percent);
      },
      (t) => useUiStore.getState().addToast(t),
    ).then((outcome) => {
      if (outcome === "restarting" || !mounted.current) return;
      installingRef.current = false;
      setInstalling(false);
      setPercent(null);
    });
  }, []);

  const later = useCallback(() => {
    if (installingRef.current) return;
    const u = updateRef.current;
    if (u) dismissUpdate(String(u.version ?? ""));
    knownRef.current = false;
    setKnown(false);
  }, []);

  return { update, known, installing, percent, install, later };
}
