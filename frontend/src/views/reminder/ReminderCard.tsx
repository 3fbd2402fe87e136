// The reminder window's root; its card comes with the meeting reminders.
export function ReminderCard() {
  return null;
}
