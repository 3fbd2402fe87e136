// The left column: brand, the items in the user's order, a free drop area, Mini and Settings.
import { useEffect, useReducer, useState } from "react";
import { api } from "../../api/client";
import { NavIcon } from "../../components/NavIcon";
import { currentRecordingSnapshot, subscribeRecordingSnapshot } from "../../stores/recordingSnapshot";
import { effectiveOrder, moveKey, NAV_ITEMS, NavigationGuard } from "./navOrder";
import { HELP_URL, type Route } from "./routes";
import { openLink } from "../../components/openLink";
import { userAction } from "../../stores/notices";

export function NavRail(p: {
  savedOrder: string[];
  onOrder: (order: string[]) => void;
  calendar: boolean;
  route: Route;
  navigate: (r: Route) => void;
}) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => subscribeRecordingSnapshot(redraw), []);
  const [dragged, setDragged] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const order = effectiveOrder(p.savedOrder);
  const state = currentRecordingSnapshot()?.state;

  const move = (target: string) => {
    const from = dragged;
    setDragged(null);
    setOver(null);
    if (!from) return;
    const next = moveKey(order, from, target);
    if (!next) return;
    p.onOrder(next);
    void (async () => {
      try {
        const settings = await api.readSettings();
        await api.writeSettings({ ...settings, nav_order: next });
      } catch {
        // The order holds until the next start.
      }
    })();
  };

  const go = async (route: Route) => {
    if (await NavigationGuard.allow()) p.navigate(route);
  };

  return (
    <nav className="rail">
      <div className="brand-bar">
        <span className="brand-mark" />
        <span className="brand-wordmark">
          <span className="wm-name">Tamsu</span>
        </span>
      </div>
      {order.map((key) => {
        const item = NAV_ITEMS.find((i) => i.key === key)!;
        if (key === "calendar" && !p.calendar) return null;
        const classes = ["nav-item"];
        if (key === "record") classes.push("nav-item--record");
        if (item.route && p.route.name === item.route) classes.push("active");
        if (dragged === key) classes.push("nav-item--dragging");
        if (over === key && dragged && dragged !== key) classes.push("nav-item--drop-before");
        return (
          <button
            key={key}
            className={classes.join(" ")}
            data-key={key}
            draggable
            title="Drag to reorder"
            onClick={() => (item.route ? void go({ name: item.route } as Route) : openLink(HELP_URL))}
            onDragStart={(e) => {
              setDragged(key);
              e.dataTransfer.setData("text/plain", key);
              e.dataTransfer.effectAllowed = "move";
            }}
            onDragOver={(e) => {
              e.preventDefault();
              e.dataTransfer.dropEffect = "move";
              setOver(key);
            }}
            onDragLeave={() => setOver((o) => (o === key ? null : o))}
            onDrop={(e) => {
              e.preventDefault();
              move(key);
            }}
            onDragEnd={() => {
              setDragged(null);
              setOver(null);
            }}
          >
            {key === "record" ? (
              <>
                <span className={`nav-item--record__dot${state === "recording" ? " nav-item--record__dot--live" : ""}`} />
                {state === "recording" ? "IN PROGRESS" : state === "paused" ? "PAUSED" : "Record"}
              </>
            ) : (
              <>
                <NavIcon name={item.icon!} />
                {item.label}
              </>
            )}
          </button>
        );
      })}
      <div
        className="rail__free"
        onDragOver={(e) => {
          if (!dragged) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = "move";
        }}
        onDrop={(e) => {
          if (!dragged) return;
          e.preventDefault();
          move(order[order.length - 1]);
        }}
      />
      <button className="nav-item" title="Minimize to floating mini-window" onClick={() => userAction("show the mini window", api.showMiniWindow())}>
        <NavIcon name="mini" />
        Mini
      </button>
      <button className={`nav-item${p.route.name === "settings" ? " active" : ""}`} onClick={() => void go({ name: "settings" })}>
        <NavIcon name="settings" />
        Settings
      </button>
    </nav>
  );
}
