// The licence data the build writes into its build folder; AboutSection reads it as OssData.
declare module "@build/ossLicenses.json" {
  const data: unknown;
  export default data;
}
