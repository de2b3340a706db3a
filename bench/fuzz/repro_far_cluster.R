# Converged fits of a cluster of ends far from 0 with rows right-censored far
# below it, against the same problem with the cluster near 0 (censored rows
# below the fitted support add log S = 0 wherever they lie): the fit near 1e9
# says converged at a lower log-likelihood, and the evaluator finds kinks
# inside the cluster that gain.
#
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/fuzz/repro_far_cluster.R
source("bench/fuzz/eval.R"); source("bench/fuzz/shapes.R")
suppressMessages({ library(tarvemix); library(survival) })

# lcph through the native entry: six events, one binary covariate, two rows
# right-censored below the events
events <- c(1.1626338, 1.2702827, 1.1423247, 0.6834812, 1.7299210, 0.7754527)
x <- cbind(c(0, 0, 1, 0, 0, 0, 0, 0))
ph <- function(shift, censored) {
  left <- c(censored[1], events + shift, censored[2]); right <- c(Inf, events + shift, Inf)
  f <- .Call(tarvemix:::C_lc_newton_fit, left, right, rep(1, 8), x, c(0, Inf), numeric(), list())
  lik <- function(d) ev_loglik_ph(d, f$coefficients, x, left, right)
  at <- shift + seq(1.145, 1.25, by = 0.015)
  gain <- ev_gain(f, at, lik, scale = 1, eps = 1e-5)
  cat(sprintf("lcph  shift %g: converged %s, max_gain %.3g, loglik %.6f (evaluator %.6f); largest kink gain %.3g at %.3f\n",
              shift, f$converged, f$max_gain, f$loglik, lik(ev_from_res(f)), max(gain), at[which.max(gain)] - shift))
}
ph(1e9, 1e9 - c(1.611728e8, 1.874136e8))
ph(0, c(0.1, 0.2))

# lcfit: shape_case(153), 15 rows near 1e9 and five right-censored far below
a <- shape_case(153)
far <- lcfit(shape_surv(a))
cens <- a$right == Inf
b <- a
b$left[!cens] <- a$left[!cens] - 1e9 + 10; b$right[!cens] <- a$right[!cens] - 1e9 + 10
b$left[cens] <- 1
near <- lcfit(shape_surv(b))
cat(sprintf("lcfit near 1e9: converged %s, max_gain %.3g, loglik %.6f; near 10: converged %s, loglik %.6f\n",
            far$converged, far$max_gain, far$loglik, near$converged, near$loglik))
