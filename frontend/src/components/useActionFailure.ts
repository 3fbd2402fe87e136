// A window without the notice stack (the mini window, the reminder, the wizard) shows why a user's
// action failed in a line of its own.
import { useCallback, useState } from "react";
import { failureLine } from "../api/failures";

export function useActionFailure() {
  const [failure, setFailure] = useState<string | null>(null);
  /** Runs the action; a failure is shown as "Could not WHAT: why" until the next action. Answers whether it held. */
  const run = useCallback(async (what: string, action: () => Promise<unknown>) => {
    setFailure(null);
    try {
      await action();
      return true;
    } catch (e) {
      setFailure(failureLine(what, e));
      return false;
    }
  }, []);
  return { failure, run, setFailure };
}
