/* Page function, the same in both engines (the flows' screens.mjs and the WebKitGTK window tests read
   this file): the controls whose visible middle is covered by something else, as "control under
   cover". Block comments only: a driver line of the program's window holds no line break. */
() => {
  const name = (e) =>
    `${e.tagName.toLowerCase()}${e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\s+/).join(".") : ""}${e.textContent ? ` "${e.textContent.trim().slice(0, 30)}"` : ""}`;
  const out = [];
  for (const el of document.querySelectorAll("button, input, select, textarea, a[href]")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
    /* Only the part inside the window and every clipping box around it counts: a control scrolled out
       of view, in the window or in a scroller of its own, is not covered. */
    let x0 = Math.max(r.left, 0), x1 = Math.min(r.right, innerWidth), y0 = Math.max(r.top, 0), y1 = Math.min(r.bottom, innerHeight);
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflow === "visible") continue;
      const c = a.getBoundingClientRect();
      x0 = Math.max(x0, c.left); x1 = Math.min(x1, c.right); y0 = Math.max(y0, c.top); y1 = Math.min(y1, c.bottom);
    }
    if (x1 - x0 < 4 || y1 - y0 < 4) continue;
    const hit = document.elementFromPoint((x0 + x1) / 2, (y0 + y1) / 2);
    if (hit && hit !== el && !el.contains(hit) && !hit.closest("label")?.contains(el)) out.push(`${name(el)} under ${name(hit)}`);
  }
  return out;
}
