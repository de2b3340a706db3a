# Bootstrap standard errors against those of the observed information on one
# simulated interval-censored proportional-hazards data set (n = 500 by
# default). The refits run on plan(multisession) when TARVEMIX_WORKERS is
# above 1 (the result is the same as sequentially: bench/bootstrap_speed.R
# checks that and times the plans).
# Shared settings and data: bench/bootstrap_setup.R.
#
# Run from the repository root after `make install`:
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/bootstrap_se.R
source(file.path("bench", "bootstrap_setup.R"))
settings <- boot_settings(500)

if (settings$workers > 1) plan(multisession, workers = settings$workers)
for (n in settings$n) {
  run <- boot_run(boot_problem(n, settings), settings)
  bt <- run$bt
  cat(sprintf("n = %d, B = %d, engine %s, %d failed refits, %.1f s on %d worker(s)\n", n,
              settings$B, settings$engine, bt$failed, run$seconds, nbrOfWorkers()))
  tab <- cbind(estimate = bt$estimate, boot_se = bt$se, info_se = bt$info_se,
               ratio = bt$se / bt$info_se)
  print(signif(tab, 4))
  cat(sprintf("largest relative difference of bootstrap and information SE: %.1f%%\n\n",
              100 * max(abs(tab[, "ratio"] - 1))))
}
plan(sequential)
boot_reproduce("bootstrap_se.R", settings)
