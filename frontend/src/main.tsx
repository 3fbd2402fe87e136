// Page bootstrap: guards, the window's label and class, the appearance, then this window's root.
import { type ReactNode, StrictMode, useLayoutEffect } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./styles/library.css";
import { reportReady, windowLabel } from "./api/bridge";
import { initAppearance } from "./stores/appearance";
import { installPageGuards } from "./views/guards";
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

// Marks the document once the first render is committed (tests and the shell wait for it).
function Ready() {
  useLayoutEffect(() => {
    document.documentElement.dataset.ready = "1";
    reportReady();
  }, []);
  return null;
}

const root = createRoot(document.getElementById("root")!);
const mount = (view: ReactNode) =>
  flushSync(() =>
    root.render(
      <StrictMode>
        <Ready />
        {view}
      </StrictMode>,
    ),
  );
// The hidden mini and reminder windows need none of the application: it loads in the main window only.
if (label === "mini")
  mount(
    <>
      <MiniWindow />
      <ConfirmHost />
    </>,
  );
else if (label === "reminder") mount(<ReminderCard />);
else void import("./views/root/AppRoot").then(({ AppRoot }) => mount(<AppRoot />));
