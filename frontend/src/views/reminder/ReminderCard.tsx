// The reminder window's page: "Meeting starting", the meeting's title, Open and Dismiss.
import { useEffect, useState } from "react";
import { listen, unlistenWhenReady } from "../../api/bridge";
import { api } from "../../api/client";
import { dragRegionProps } from "../mini/dragRegion";
import "../../styles/calendar.css";
import { ignoreBackgroundFailure } from "../../api/failures";
import { useActionFailure } from "../../components/useActionFailure";

export function ReminderCard() {
  const [title, setTitle] = useState("");

  useEffect(() => {
    let gone = false;
    // Only the latest read's answer counts, should two cross on their way back.
    let asked = 0;
    const read = () => {
      const mine = ++asked;
      // A card without its title reads "A meeting".
      void ignoreBackgroundFailure(
        api
          .reminderPayload()
          .then((t) => !gone && mine === asked && setTitle(typeof t === "string" ? t : "")),
      );
    };
    // A show sent before the listener is wired reaches no one: the payload is read once it is (or
    // once wiring failed), so the card holds the latest title either way.
    const stop = listen("reminder:show", read);
    void stop.then(read, read);
    return () => {
      gone = true;
      unlistenWhenReady(stop);
    };
  }, []);

  const action = useActionFailure();
  const shown = title === "" ? "A meeting" : title;
  return (
    <div className="reminder">
      <div className="reminder__bar" {...dragRegionProps}>
        <span className="reminder__dot" aria-hidden="true" />
        <span className="reminder__eyebrow">Meeting starting</span>
      </div>
      <p className="reminder__title" title={shown} {...dragRegionProps}>
        {shown}
      </p>
      <div className="reminder__actions">
        <button className="reminder__btn reminder__btn--open" onClick={() => void action.run("open the meeting", () => api.reminderAction(true))}>
          Open
        </button>
        <button className="reminder__btn" onClick={() => void action.run("dismiss the reminder", () => api.reminderAction(false))}>
          Dismiss
        </button>
      </div>
      {action.failure && (
        <p className="reminder__failure" role="alert" style={{ color: "var(--danger)" }}>
          {action.failure}
        </p>
      )}
    </div>
  );
}
