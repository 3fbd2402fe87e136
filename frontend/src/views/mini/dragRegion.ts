// The shell's drag region: a left press right on the marked element moves the window, a double press
// toggles maximize. Presses on its children (buttons) keep their own meaning.
import type { MouseEvent } from "react";
import { invoke } from "../../api/bridge";
import { ignoreBackgroundFailure } from "../../api/failures";

export const dragRegionProps = {
  "data-drag-region": "",
  onMouseDown(e: MouseEvent<HTMLElement>) {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    const op = e.detail >= 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
    // A window the shell cannot move or maximize stays as it is: there is nothing to tell.
    void ignoreBackgroundFailure(invoke(op));
  },
};
