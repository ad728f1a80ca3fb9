package net.minecraft.launchwrapper;

/**
 * Stands in for the game in the launcher demo, under the game's main class name. It opens no
 * window: it says who it was started as, then writes a line every two seconds to its standard
 * output (which the launcher sends to logs/latest-launch.log) until it is ended.
 */
public class Launch {
  public static void main(String[] args) throws Exception {
    String player = "?";
    String version = "?";
    for (int i = 0; i + 1 < args.length; i++) {
      if (args[i].equals("--username")) player = args[i + 1];
      if (args[i].equals("--version")) version = args[i + 1];
    }
    System.out.println("[demo] " + version + " stand-in started for " + player + " with " + args.length
        + " arguments, Java " + System.getProperty("java.version"));
    System.out.println("[demo] working directory " + new java.io.File(".").getCanonicalPath());
    System.out.flush();
    for (long tick = 1;; tick++) {
      Thread.sleep(2000);
      System.out.println("[demo] still running, tick " + tick);
      System.out.flush();
    }
  }
}
