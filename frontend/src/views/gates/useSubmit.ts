// A submit that calls back after the back end confirmed, or shows the failure's message and may be pressed again.
import { useState } from "react";
import { failureMessage } from "./gateRules";

export function useSubmit(call: () => Promise<unknown>, done: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await call();
      done();
    } catch (e) {
      setError(failureMessage(e));
      setBusy(false);
    }
  };
  return { busy, error, run };
}
