// Page bootstrap: guards, the window's label and class, the appearance, then this window's root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import { windowLabel } from "./api/bridge";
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

createRoot(document.getElementById("root")!).render(
  <StrictMode>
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
);
document.documentElement.dataset.ready = "1";
