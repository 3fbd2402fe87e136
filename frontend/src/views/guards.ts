// Desktop-window behaviour: no context menu, no developer-tool or view-source keys.

export function blockedKey(e: Pick<KeyboardEvent, "key" | "ctrlKey" | "shiftKey">): boolean {
  if (e.key === "F12") return true;
  if (!e.ctrlKey) return false;
  const k = e.key.toLowerCase();
  if (e.shiftKey && (k === "i" || k === "j" || k === "c")) return true;
  return k === "u";
}

export function installPageGuards(doc: Document = document) {
  doc.addEventListener("contextmenu", (e) => e.preventDefault());
  doc.addEventListener(
    "keydown",
    (e) => {
      if (!blockedKey(e)) return;
      e.preventDefault();
      e.stopPropagation();
    },
    true,
  );
}
