// The rail's items and the order the user gave them.

export interface NavItem {
  key: string;
  label: string;
  icon: string | null;
  route: string | null; // null: opens the help page
}

export const NAV_ITEMS: NavItem[] = [
  { key: "record", label: "Record", icon: null, route: "recording" },
  { key: "library", label: "Library", icon: "library", route: "library" },
  { key: "calendar", label: "Calendar", icon: "calendar", route: "calendar" },
  { key: "search", label: "Search", icon: "search", route: "search" },
  { key: "tasks", label: "Workflows", icon: "tasks", route: "workflows" },
  { key: "analyzer", label: "Analyzer", icon: "analyzer", route: "analyzer" },
  { key: "history", label: "History", icon: "history", route: "history" },
  { key: "help", label: "Help ↗", icon: "help", route: null },
];

const KEYS = NAV_ITEMS.map((i) => i.key);

/** Saved keys first (the old "coaching" read as "analyzer", unknown and repeated ones dropped), then the rest. */
export function effectiveOrder(saved: readonly string[] | null | undefined): string[] {
  const out: string[] = [];
  for (const raw of saved ?? []) {
    const k = raw === "coaching" ? "analyzer" : raw;
    if (KEYS.includes(k) && !out.includes(k)) out.push(k);
  }
  for (const k of KEYS) if (!out.includes(k)) out.push(k);
  return out;
}

/** Moves `dragged` to the target's place: down lands after it, up before it. Null when nothing moves. */
export function moveKey(order: readonly string[], dragged: string, target: string): string[] | null {
  const from = order.indexOf(dragged);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return null;
  const next = order.filter((k) => k !== dragged);
  next.splice(to, 0, dragged);
  return next;
}

/** One slot a view may fill to hold the user back from leaving. */
let guard: (() => Promise<boolean>) | null = null;
export const NavigationGuard = {
  set(fn: (() => Promise<boolean>) | null) {
    guard = fn;
  },
  async allow(): Promise<boolean> {
    return guard ? guard() : true;
  },
};
