# Runs a bench script, recording every lcph()/lcfit() result's log-likelihood,
# coefficients, log-density and convergence at full precision, for comparing
# two builds fit by fit (identical() on the two files' lists):
#
#   TARVEMIX_RECORD_SCRIPT=bench/bench_newton_stalls.R TARVEMIX_RECORD_OUT=before.rds \
#     R_LIBS=<before library>:/work/peers-lib Rscript --vanilla bench/record_fits.R
# (Scripts that fit in forked workers, such as run_real.R, are not recorded:
# compare their bench/results CSV.)
suppressMessages({ library(tarvemix); library(survival) })
.rec <- new.env(); .rec$v <- list()
for (f in c("lcph", "lcfit"))
  suppressMessages(trace(f, exit = quote({
    r <- returnValue()
    .rec$v[[length(.rec$v) + 1L]] <- c(r$loglik, r$coefficients, r$baseline$logdens, r$logdens,
                                       r$converged)
  }), print = FALSE))
source(Sys.getenv("TARVEMIX_RECORD_SCRIPT"), chdir = FALSE)
saveRDS(.rec$v, Sys.getenv("TARVEMIX_RECORD_OUT"))
cat("recorded", length(.rec$v), "fits\n")
