// The one pending confirmation of this window.
import type { ReactNode } from "react";

export interface ConfirmSpec {
  title: string;
  body?: ReactNode;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  typedConfirm?: string;
  /** For an action that cannot be undone: the dialog opens on Cancel, so a second Enter does not confirm. */
  focusCancel?: boolean;
}
interface Pending {
  spec: ConfirmSpec;
  settle: (ok: boolean) => void;
}

let pending: Pending | null = null;
const listeners = new Set<() => void>();
const tell = () => [...listeners].forEach((l) => l());

export function askConfirm(spec: ConfirmSpec): Promise<boolean> {
  if (pending) {
    const old = pending;
    pending = null;
    old.settle(false);
  }
  return new Promise<boolean>((resolve) => {
    pending = { spec, settle: resolve };
    tell();
  });
}

export async function showAlert(title: string, body?: ReactNode, label = "OK"): Promise<void> {
  await askConfirm({ title, body, confirmLabel: label, cancelLabel: "" });
}

export function settleConfirm(ok: boolean) {
  const p = pending;
  pending = null;
  tell();
  p?.settle(ok);
}

export function pendingConfirm(): ConfirmSpec | null {
  return pending?.spec ?? null;
}

export function subscribeConfirm(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}
