// Settings → Calendars: the ICS feed subscriptions behind the calendar view, reminders and attendee hints.
import { useCallback, useEffect, useState } from "react";
import { api } from "../api/client";
import { errorText } from "../api/format";
import { ColorPicker } from "../components/tags/ColorPicker";
import { askConfirm } from "../stores/confirm";
import { readTags, type Tag } from "../stores/tags";
import { maskFeedUrl, refreshMessage } from "./calendarsLogic";
import "../styles/calendar.css";
import type { CalendarSubscription } from "../api/answers";

export type { CalendarSubscription } from "../api/answers";

const URL_PLACEHOLDER = "https://calendar.google.com/calendar/ical/you%40example.com/private-…/…ics";

export function CalendarsSection({ onCalendarsChanged }: { onCalendarsChanged?: () => void }) {
  const [rows, setRows] = useState<CalendarSubscription[] | null>(null);
  const [tags, setTags] = useState<Tag[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [url, setUrl] = useState("");
  const [adding, setAdding] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [colorOpen, setColorOpen] = useState<string | null>(null);

  useEffect(() => {
    const r = readTags(setTags);
    setTags(r.current);
    return r.remove;
  }, []);

  const load = useCallback(async () => {
    setError(null);
    try {
      setRows(await api.listCalendarSubscriptions());
    } catch (e) {
      setError(errorText(e));
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  const add = async () => {
    setAdding(true);
    setError(null);
    try {
      await api.addCalendarSubscription({ name: name.trim(), url: url.trim() });
      setName("");
      setUrl("");
      await load();
      onCalendarsChanged?.();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAdding(false);
    }
  };

  const refresh = async () => {
    setRefreshing(true);
    setMessage(null);
    setError(null);
    try {
      const r = await api.refreshCalendars();
      setMessage(refreshMessage(r));
      if (r.errors?.length) setError(r.errors.join("\n"));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRefreshing(false);
    }
  };

  const update = async (req: { id: string } & Partial<Pick<CalendarSubscription, "enabled" | "color_hex">> & { tag_id?: string }) => {
    try {
      await api.updateCalendarSubscription(req);
      await load();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const remove = async (row: CalendarSubscription) => {
    const ok = await askConfirm({
      title: `Delete subscription "${row.name}"?`,
      body: "Cached events for this calendar will be cleared immediately. Recordings you already made from its events keep their calendar link — the orphaned reference is harmless.",
      confirmLabel: "Delete",
      danger: true,
    });
    if (!ok) return;
    try {
      await api.deleteCalendarSubscription(row.id);
      await load();
      onCalendarsChanged?.();
    } catch (e) {
      setError(errorText(e));
    }
  };

  return (
    <div className="settings-section calendars-section" data-section="Calendars">
      <h2 className="h1">Calendars</h2>
      <p className="set-group__hint">
        Subscribe to a calendar&apos;s read-only ICS address. Google Calendar shows it under the calendar&apos;s Settings → &quot;Secret address in
        iCal format&quot;; Microsoft 365 Outlook under Share → Publish → ICS link; Apple Calendar gives one when you share a calendar publicly. Tamsu
        fetches them on demand and surfaces upcoming meetings; the next event&apos;s attendees are suggested when you start recording. URLs are stored
        locally — nothing leaves your machine except the HTTP fetch to your calendar provider.
      </p>
      {error && <p className="calendars-section__error">{error}</p>}
      {message && <p className="calendars-section__message">{message}</p>}
      <div className="calendars-add">
        <label className="field">
          Name
          <input name="name" type="text" placeholder="e.g. Work, Personal" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="field">
          ICS URL
          <input name="url" type="url" placeholder={URL_PLACEHOLDER} value={url} onChange={(e) => setUrl(e.target.value)} />
        </label>
        <button className="btn btn--primary" disabled={adding || name.trim() === "" || url.trim() === ""} onClick={() => void add()}>
          {adding ? "Adding…" : "Add subscription"}
        </button>
      </div>
      {rows && rows.length > 0 && (
        <button className="btn" disabled={refreshing} onClick={() => void refresh()}>
          {refreshing ? "Refreshing…" : "↻ Refresh now"}
        </button>
      )}
      {rows === null ? (
        <p className="meta">Loading…</p>
      ) : rows.length === 0 ? (
        <p className="meta">No calendars yet. Add one above — Tamsu will suggest attendees when you record and remind you just before meetings start.</p>
      ) : (
        <table className="calendars-table">
          <thead>
            <tr>
              <th style={{ width: 60 }}>Enabled</th>
              <th style={{ width: 36 }}>Color</th>
              <th>Name</th>
              <th style={{ width: 160 }}>Auto-tag</th>
              <th>URL</th>
              <th style={{ width: 70 }} />
            </tr>
          </thead>
          <tbody>
            {rows.map((row) => (
              <tr key={row.id} data-subscription={row.id}>
                <td>
                  <input type="checkbox" aria-label="Enabled" checked={row.enabled} onChange={(e) => void update({ id: row.id, enabled: e.target.checked })} />
                </td>
                <td className="calendars-table__swatch-cell">
                  <button
                    type="button"
                    className="color-swatch"
                    aria-label="Pick color"
                    title="Pick color"
                    style={{ background: row.color_hex || "var(--gold)" }}
                    onClick={() => setColorOpen(colorOpen === row.id ? null : row.id)}
                  />
                  {colorOpen === row.id && (
                    <div className="calendars-table__popover">
                      <ColorPicker
                        value={row.color_hex}
                        onChange={(c) => {
                          setColorOpen(null);
                          void update({ id: row.id, color_hex: c });
                        }}
                      />
                    </div>
                  )}
                </td>
                <td>{row.name}</td>
                <td>
                  <select
                    aria-label="Auto-tag"
                    title="Recordings started from this calendar's events get auto-tagged with this tag."
                    value={row.tag_id ?? ""}
                    onChange={(e) => void update({ id: row.id, tag_id: e.target.value })}
                  >
                    <option value="">(no auto-tag)</option>
                    {tags.map((t) => (
                      <option key={t.id} value={t.id}>
                        {t.name}
                      </option>
                    ))}
                  </select>
                </td>
                <td>
                  <div className="calendars-table__url">{maskFeedUrl(row.url)}</div>
                </td>
                <td>
                  <button className="btn btn--danger btn--small" onClick={() => void remove(row)}>
                    Delete
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
