// Page bootstrap: guards, the window's label and class, the appearance, then this window's root.
import { StrictMode, useLayoutEffect } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./styles/library.css";
import { reportReady, windowLabel } from "./api/bridge";
import { initAppearance } from "./stores/appearance";
import { installPageGuards } from "./views/guards";
import { AppRoot } from "./views/root/AppRoot";
import { MiniWindow } from "./views/mini/MiniWindow";
import { ReminderCard } from "./views/reminder/ReminderCard";
import { ConfirmHost } from "./components/ConfirmDialog";

installPageGuards();
const raw = windowLabel();
const label = raw === "mini" || raw === "reminder" ? raw : "main";
document.getElementById("root")!.dataset.label = label;
if (label === "mini") document.documentElement.classList.add("is-mini");
if (label === "reminder") document.documentElement.classList.add("is-reminder");
void initAppearance();

// Marks the document once the first render is committed (tests and the shell wait for it); the
// first render is synchronous, so the mark is there before the page's load event.
function Ready() {
  useLayoutEffect(() => {
    document.documentElement.dataset.ready = "1";
    reportReady();
  }, []);
  return null;
}

const root = createRoot(document.getElementById("root")!);
flushSync(() =>
  root.render(
  <StrictMode>
    <Ready />
    {label === "mini" ? (
      <>
        <MiniWindow />
        <ConfirmHost />
      </>
    ) : label === "reminder" ? (
      <ReminderCard />
    ) : (
      <AppRoot />
    )}
  </StrictMode>,
  ),
);
